#include "ReplySignal.h"

#include <algorithm>

void CReplySignal::post()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bPending = true;
    }
    m_cv.notify_one();
}

void CReplySignal::discard()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bPending = false;
}

bool CReplySignal::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPending.exchange(false);
}

CReplySignal::Wait CReplySignal::waitFor(std::chrono::milliseconds timeout)
{
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + timeout;
    watch(std::min(deadline, now + nWatchBeforeSleep));
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_until(lock, deadline, [this] { return m_bPending || m_bClosed; }))
        return Wait::TimedOut;
    if (m_bPending) {
        m_bPending = false;
        return Wait::Signalled;
    }
    return Wait::Closed;
}

void CReplySignal::watch(std::chrono::steady_clock::time_point end)
{
    while (!m_bPending.load(std::memory_order_relaxed) &&
           !m_bClosed.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < end)
        __builtin_ia32_pause();
}

void CReplySignal::close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed = true;
    }
    m_cv.notify_all();
}

void CReplySignal::Turn::lock()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cvFree.wait(lock, [this] { return !m_bTaken; });
    m_bTaken = true;
}

bool CReplySignal::Turn::try_lock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bTaken) return false;
    m_bTaken = true;
    return true;
}

bool CReplySignal::Turn::try_lock_for(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cvFree.wait_for(lock, timeout, [this] { return !m_bTaken; })) return false;
    m_bTaken = true;
    return true;
}

void CReplySignal::Turn::unlock()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bTaken = false;
    }
    m_cvFree.notify_one();
}
