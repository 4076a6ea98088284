#include "Subscription.h"

#include <chrono>

namespace pdulinkd {

void CSubscription::push(const SEvent& event)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed) return;
        if (m_queue.size() >= m_nCapacity) {
            m_bClosed = true;
            m_bOverflow = true;
            m_queue.clear();
        } else {
            m_queue.push_back(event);
        }
    }
    m_ready.notify_one();
}

void CSubscription::close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed = true;
    }
    m_ready.notify_all();
}

bool CSubscription::next(SEvent& event, double timeoutS)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ready.wait_for(lock, std::chrono::duration<double>(timeoutS),
                     [&] { return m_bClosed || !m_queue.empty(); });
    if (m_queue.empty()) return false;
    event = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

bool CSubscription::closed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bClosed && m_queue.empty();
}

}  // namespace pdulinkd
