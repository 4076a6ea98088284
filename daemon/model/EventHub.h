#ifndef PDULINKD_EVENT_HUB_H
#define PDULINKD_EVENT_HUB_H

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <json/value.h>

#include "Event.h"
#include "EventRing.h"
#include "StreamQuota.h"
#include "Subscription.h"

namespace pdulinkd {

// The ring's bounds and the caps on streams. The daemon passes its [http] caps; without
// them nothing is capped.
struct SEventHubLimits {
    std::size_t ringEvents = 10000;
    std::size_t ringBytes = 16 * 1024 * 1024;
    std::size_t streamsPerToken = std::numeric_limits<std::size_t>::max();
    std::size_t streamsPerSource = std::numeric_limits<std::size_t>::max();
};

// Every event of the daemon passes here: it gets the next id, is rendered once and goes into
// one ring bounded by count and bytes. Subscribers hold a cursor into that ring, not copies,
// so memory for N streams is the ring's plus a little for each; a resume from Last-Event-ID
// reads the same ring. Publishers are library threads, command workers and the job runner;
// readers are HTTP threads. Every call takes the one lock briefly and nothing waits, signals,
// frees an event or calls out while holding it.
//
// Waking readers is passed on, so a publisher's work does not grow with the streams: it
// signals the first nWakeFanOut readers waiting for it, and every reader that reads signals
// the next nWakeFanOut still waiting for an event that has come. 2,000 waiting readers are
// woken in about eleven rounds; one that is missed wakes at its own deadline.
//
// Cluster seams: setForwarder() receives each local event once, after it is numbered (the
// cluster publishes it on the bus; it must not block); publishRemote() is the entry for
// events from other nodes, which are numbered and delivered like local ones but never
// forwarded again.
class CEventHub {
public:
    using Forwarder = std::function<void(const SEvent&)>;

    // Ids run from idBase + 1. The daemon passes wallClockBase(), so every id of a run is
    // above every id of the runs before it (as long as a run averages under a million events
    // a second) and a client that resumes across a restart is told of the gap.
    explicit CEventHub(const SEventHubLimits& limits = {}, std::uint64_t idBase = 0);

    // Microseconds since the Unix epoch: below 2^53, so the page reads ids as exact numbers,
    // until the year 2255.
    static std::uint64_t wallClockBase();

    std::uint64_t publish(const std::string& kind, const Json::Value& data);
    // data is rendered here, as a local event's is: no text from another node reaches a
    // client as it came.
    std::uint64_t publishRemote(const std::string& kind, const Json::Value& data,
                                const std::string& origin);
    void setForwarder(Forwarder forwarder);

    // A new stream of `owner` that first reads the ring's events after lastId (0: none of
    // the past). Its first read has a gap when events after lastId have already left the
    // ring, or lastId is not an id of this run (an earlier run's, or one never given): then
    // nothing is replayed and the client reads the state again. Null when a cap refuses it,
    // and `refused` names the cap.
    std::unique_ptr<CSubscription> subscribe(std::uint64_t lastId, const SStreamOwner& owner,
                                             EStreamCap& refused);
    // Closes every stream (shutdown): each reader still gets what was published before;
    // later streams read nothing.
    void closeAll();
    std::uint64_t lastId() const;
    std::size_t subscriberCount() const;

private:
    friend class CSubscription;
    using WakePtr = std::shared_ptr<CSubscription::SWake>;
    static constexpr std::size_t nWakeFanOut = 2;

    // A reader waiting for an event after `after` (the newest id when it was listed).
    struct SListing {
        WakePtr wake;
        std::uint64_t after;
    };

    std::uint64_t deliver(std::string kind, std::string data, std::string origin, bool local);
    static void render(SEvent& event);
    // For CSubscription: what follows cursor, moving it (see CSubscription::read).
    bool readAfter(std::uint64_t& cursor, CSubscription::SBatch& batch);
    // For CSubscription: lists its wake among the waiting readers unless something already
    // follows cursor or the hub has closed; true when listed.
    bool listWaiting(const WakePtr& wake, std::uint64_t cursor);
    // For CSubscription's destructor.
    void release(const CSubscription& subscription);
    // Takes up to nWakeFanOut listed readers that an event has come for, to be signalled
    // once the lock is released. Called with m_mutex held.
    void takeDue(std::vector<WakePtr>& due);
    static void signal(const std::vector<WakePtr>& wakes);

    mutable std::mutex m_mutex;
    CEventRing m_ring;
    CStreamQuota m_quota;
    std::uint64_t m_nBase;
    std::uint64_t m_nLastId;
    std::size_t m_nSubscribers = 0;
    std::deque<SListing> m_waiting;  // each waiting reader once, oldest listing first
    std::shared_ptr<const Forwarder> m_forwarder;
    bool m_bClosed = false;
    std::uint64_t m_nClosedAt = 0;  // the last id published before closeAll()
};

}  // namespace pdulinkd

#endif
