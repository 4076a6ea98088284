#include "ReplySignal.h"

#include <algorithm>
#include <thread>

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
    if (EnterWatch()) {
        watch(std::min(deadline, now + nWatchBeforeSleep));
        LeaveWatch();
    }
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

namespace {
// Host threads watching a flag right now, in the whole process.
std::atomic<unsigned> g_nWatchers{0};
}  // namespace

// A quarter of the cores: the rest stay for the connection threads that deliver the replies
// and for the host's own work; none on a machine of fewer than four.
unsigned CReplySignal::MaxWatchers()
{
    static const unsigned nMax = std::thread::hardware_concurrency() / 4;
    return nMax;
}

bool CReplySignal::EnterWatch()
{
    unsigned nNow = g_nWatchers.load(std::memory_order_relaxed);
    while (nNow < MaxWatchers())
        if (g_nWatchers.compare_exchange_weak(nNow, nNow + 1, std::memory_order_relaxed))
            return true;
    return false;
}

void CReplySignal::LeaveWatch()
{
    g_nWatchers.fetch_sub(1, std::memory_order_relaxed);
}

void CReplySignal::close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed = true;
    }
    m_cv.notify_all();
}

bool CReplySignal::Turn::try_lock_for(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_bTaken && m_waiters.empty()) {
        m_bTaken = true;
        return true;
    }
    Waiter self;
    m_waiters.push_back(&self);
    if (self.cv.wait_for(lock, timeout, [&self] { return self.bGranted; })) return true;
    m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &self));
    return false;
}

std::size_t CReplySignal::Turn::waiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiters.size();
}

// The turn passes straight to the oldest waiter, so no later arrival can take it in between.
// The waiter is notified under the mutex: it cannot return and end its Waiter before that.
void CReplySignal::Turn::unlock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_waiters.empty()) {
        m_bTaken = false;
        return;
    }
    Waiter* next = m_waiters.front();
    m_waiters.pop_front();
    next->bGranted = true;
    next->cv.notify_one();
}
