#ifndef PDULINKD_SUBSCRIPTION_H
#define PDULINKD_SUBSCRIPTION_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Event.h"
#include "StreamQuota.h"

namespace pdulinkd {

class CEventHub;

// One reader of the event hub (an SSE stream): a cursor into the hub's ring and no queue of
// its own, so a reader that stops reading holds what one that keeps up holds. A reader whose
// cursor falls behind the ring's oldest event is told so (a gap) and goes on from the oldest
// kept; its client reads the state again.
//
// Made by CEventHub::subscribe; read() and wait() are for the reader's own thread only.
// Destroying it ends the stream in the hub and frees its place under the caps; the hub must
// outlive it.
class CSubscription {
public:
    // A read takes at most this much, so a reader blocked in its socket holds little.
    static constexpr std::size_t nBatchEvents = 256;
    static constexpr std::size_t nBatchBytes = 32 * 1024;

    // What one read() gives. gap: events between the cursor and `events` are gone (or the
    // stream resumed from an id not of this run); the client must read the state again.
    struct SBatch {
        bool gap = false;
        std::vector<EventPtr> events;
    };

    CSubscription(CEventHub& hub, SStreamOwner owner, std::uint64_t cursor, bool gap);
    ~CSubscription();
    CSubscription(const CSubscription&) = delete;
    CSubscription& operator=(const CSubscription&) = delete;

    // Replaces batch with what follows the cursor (at most nBatchEvents, and nBatchBytes past
    // the first) and moves the cursor past it; waits for nothing but the hub's lock. False
    // once the hub has closed and everything published before the close has been read.
    bool read(SBatch& batch);
    // Returns when something follows the cursor, the hub closes, or timeoutS has passed; but
    // not sooner than dSpacingS after the last read that gave events, so one stream wakes at
    // most a hundred times a second however fast events come (they are read together).
    void wait(double timeoutS);
    // The id of the last event read.
    std::uint64_t cursor() const { return m_nCursor; }

private:
    friend class CEventHub;
    using Clock = std::chrono::steady_clock;
    static constexpr double dSpacingS = 0.01;

    // How a waiting reader is woken. Shared: whoever took it from the hub's list (a publisher,
    // or another reader passing the wake on) signals it outside the hub's lock, perhaps after
    // the reader has gone.
    struct SWake {
        std::mutex mutex;
        std::condition_variable ready;
        bool signalled = false;  // under mutex
        bool listed = false;     // in the hub's list of waiting readers; under the hub's lock
        void signal();
    };

    CEventHub& m_hub;
    SStreamOwner m_owner;
    std::uint64_t m_nCursor;
    bool m_bGap;  // the next read starts with a gap
    Clock::time_point m_lastGiven{};
    std::shared_ptr<SWake> m_wake = std::make_shared<SWake>();
};

}  // namespace pdulinkd

#endif
