#ifndef PDULINKD_SUBSCRIPTION_H
#define PDULINKD_SUBSCRIPTION_H

#include <condition_variable>
#include <deque>
#include <mutex>

#include "Event.h"

namespace pdulinkd {

// One reader of the event hub (an SSE stream). The hub pushes, the reader's own thread pops.
// A reader that falls `capacity` events behind is closed rather than slowing the hub: its
// client reconnects with Last-Event-ID and catches up from the hub's ring.
class CSubscription {
public:
    explicit CSubscription(std::size_t capacity) : m_nCapacity(capacity) {}

    // Called by the hub under its lock; never blocks.
    void push(const SEvent& event);
    // No more events; those already queued are still read (shutdown).
    void close();
    // The next event within timeoutS; false on timeout or once closed and drained.
    bool next(SEvent& event, double timeoutS);
    // Closed, and nothing left to read.
    bool closed() const;

private:
    std::size_t m_nCapacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<SEvent> m_queue;
    bool m_bClosed = false;
    bool m_bOverflow = false;  // queued events are dropped: the reader must resume
};

}  // namespace pdulinkd

#endif
