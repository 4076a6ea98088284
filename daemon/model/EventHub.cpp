#include "EventHub.h"

#include <algorithm>
#include <chrono>

#include "JsonText.h"

namespace pdulinkd {

std::uint64_t CEventHub::wallClockBase()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

std::uint64_t CEventHub::publish(const std::string& kind, const Json::Value& data)
{
    return deliver({0, kind, compactJson(data), ""}, true);
}

std::uint64_t CEventHub::publishRemote(const std::string& kind, const Json::Value& data,
                                       const std::string& origin)
{
    return deliver({0, kind, compactJson(data), origin}, false);
}

void CEventHub::setForwarder(Forwarder forwarder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_forwarder = forwarder ? std::make_shared<const Forwarder>(std::move(forwarder)) : nullptr;
}

std::uint64_t CEventHub::deliver(SEvent event, bool local)
{
    std::shared_ptr<const Forwarder> forwarder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        event.id = ++m_nLastId;
        m_ring.push_back(event);
        if (m_ring.size() > m_nRingSize) m_ring.pop_front();
        for (const auto& s : m_subscribers) s->push(event);
        if (local) forwarder = m_forwarder;
    }
    // Outside the lock, so a forwarder that publishes or subscribes cannot deadlock; events
    // may reach it out of order across publisher threads, each carries its id.
    if (forwarder) (*forwarder)(event);
    return event.id;
}

std::shared_ptr<CSubscription> CEventHub::subscribe(std::uint64_t lastId, bool& gap)
{
    auto s = std::make_shared<CSubscription>(m_nSubscriberQueue + m_nRingSize);
    std::lock_guard<std::mutex> lock(m_mutex);
    gap = false;
    if (m_bClosed) {
        s->close();
        return s;
    }
    if (lastId > 0 && (lastId <= m_nBase || lastId > m_nLastId)) {
        gap = true;
    } else if (lastId > 0 && lastId < m_nLastId) {
        gap = m_ring.empty() || m_ring.front().id > lastId + 1;
        for (const SEvent& e : m_ring)
            if (e.id > lastId) s->push(e);
    }
    m_subscribers.push_back(s);
    return s;
}

void CEventHub::unsubscribe(const std::shared_ptr<CSubscription>& subscription)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_subscribers.erase(std::remove(m_subscribers.begin(), m_subscribers.end(), subscription),
                        m_subscribers.end());
}

void CEventHub::closeAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bClosed = true;
    // Readers drain what is queued, then leave through unsubscribe().
    for (const auto& s : m_subscribers) s->close();
}

std::uint64_t CEventHub::lastId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nLastId;
}

std::size_t CEventHub::subscriberCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_subscribers.size();
}

}  // namespace pdulinkd
