/*
 * Stores callback arguments under a mutex and wakes waiters, handing out copies so that a test can
 * inspect them while other threads go on recording.
 */
#include "CallbackLog.h"

void CCallbackLog::record(const char* id, const char* text, int length)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecCalls.push_back({id ? id : "<null>", text ? text : "<null>", length});
    }
    m_cv.notify_all();
}

std::vector<CCallbackLog::Call> CCallbackLog::waitFor(std::size_t n,
                                                      std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The result is ignored: after a timeout the caller gets a shorter vector.
    m_cv.wait_for(lock, timeout, [&] { return m_vecCalls.size() >= n; });
    return m_vecCalls;
}

std::vector<CCallbackLog::Call> CCallbackLog::calls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecCalls;
}

void CCallbackLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecCalls.clear();
}
