#include "ReplySignal.h"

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

CReplySignal::Wait CReplySignal::waitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [this] { return m_bPending || m_bClosed; }))
        return Wait::TimedOut;
    if (m_bPending) {
        m_bPending = false;
        return Wait::Signalled;
    }
    return Wait::Closed;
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
