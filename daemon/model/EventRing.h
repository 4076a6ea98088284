#ifndef PDULINKD_EVENT_RING_H
#define PDULINKD_EVENT_RING_H

#include <cstdint>
#include <deque>
#include <vector>

#include "Event.h"

namespace pdulinkd {

// The last events of the daemon, each held once, bounded by a count and by bytes: the oldest
// leave first when either bound is passed, but the newest always stays. Ids in it are
// consecutive, so an id finds its event by position. Not thread-safe: the hub calls it with
// its lock held.
class CEventRing {
public:
    CEventRing(std::size_t maxEvents, std::size_t maxBytes);

    // Appends an event whose id follows the newest's. What had to leave is appended to
    // `evicted`, for the caller to let go of outside its lock.
    void push(EventPtr event, std::vector<EventPtr>& evicted);
    // The oldest id kept; 0 when empty.
    std::uint64_t firstId() const;
    // Appends the events after id `after` (it must be at least firstId() - 1) to `out`: at
    // most maxEvents and, past the first, at most maxBytes of frames. The id of the last one
    // appended, or `after` when none.
    std::uint64_t copyAfter(std::uint64_t after, std::size_t maxEvents, std::size_t maxBytes,
                            std::vector<EventPtr>& out) const;
    std::size_t size() const { return m_events.size(); }
    std::size_t bytes() const { return m_nBytes; }

    // What one event costs the ring: its strings and its shared block.
    static std::size_t footprint(const SEvent& event);

private:
    std::size_t m_nMaxEvents;
    std::size_t m_nMaxBytes;
    std::size_t m_nBytes = 0;
    std::deque<EventPtr> m_events;
};

}  // namespace pdulinkd

#endif
