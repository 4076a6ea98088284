/*
 * Keeps shared events in a deque with a running total of their bytes, dropping from the front as
 * push passes a bound, and turns an id into an index by subtracting the oldest id.
 */
#include "EventRing.h"

#include <algorithm>

namespace pdulinkd {

CEventRing::CEventRing(std::size_t maxEvents, std::size_t maxBytes)
    : m_nMaxEvents(std::max<std::size_t>(maxEvents, 1)), m_nMaxBytes(maxBytes)
{
}

std::size_t CEventRing::footprint(const SEvent& event)
{
    // The control block of make_shared and the object, then each string's own buffer.
    return 2 * sizeof(void*) + sizeof(SEvent) + event.kind.capacity() + event.data.capacity() +
           event.origin.capacity() + event.frame.capacity();
}

void CEventRing::push(EventPtr event, std::vector<EventPtr>& evicted)
{
    // Measured before the move empties the pointer. Eviction subtracts a fresh measurement, so an
    // event must not change while it is in the ring.
    m_nBytes += footprint(*event);
    m_events.push_back(std::move(event));
    while (m_events.size() > 1 && (m_events.size() > m_nMaxEvents || m_nBytes > m_nMaxBytes)) {
        m_nBytes -= footprint(*m_events.front());
        evicted.push_back(std::move(m_events.front()));
        m_events.pop_front();
    }
}

std::uint64_t CEventRing::firstId() const
{
    return m_events.empty() ? 0 : m_events.front()->id;
}

std::uint64_t CEventRing::copyAfter(std::uint64_t after, std::size_t maxEvents,
                                    std::size_t maxBytes, std::vector<EventPtr>& out) const
{
    if (m_events.empty() || after + 1 < firstId()) return after;
    std::size_t bytes = 0;
    // With oldest id 50 and after 52, the index is 3, which is event 53; past the newest, the loop
    // does not run.
    auto i = static_cast<std::size_t>(after + 1 - firstId());
    for (std::size_t n = 0; i < m_events.size() && n < maxEvents; ++i, ++n) {
        const EventPtr& e = m_events[i];
        bytes += e->frame.size();
        // The first frame goes out whatever its size, or a reader would stay stuck before an event
        // larger than maxBytes.
        if (n > 0 && bytes > maxBytes) break;
        out.push_back(e);
        after = e->id;
    }
    return after;
}

}  // namespace pdulinkd
