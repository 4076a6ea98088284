#ifndef PDULINKD_EVENT_HUB_H
#define PDULINKD_EVENT_HUB_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <json/value.h>

#include "Event.h"
#include "Subscription.h"

namespace pdulinkd {

// Every event of the daemon passes here: it gets the next id, goes into a ring of the last
// `ringSize` events (for Last-Event-ID) and to every subscriber. Publishers are library
// threads, command workers and the job runner; nothing here blocks beyond one short lock.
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
    explicit CEventHub(std::size_t ringSize = 10000, std::size_t subscriberQueue = 4096,
                       std::uint64_t idBase = 0)
        : m_nRingSize(ringSize), m_nSubscriberQueue(subscriberQueue), m_nBase(idBase),
          m_nLastId(idBase)
    {
    }

    // Microseconds since the Unix epoch: below 2^53, so the page reads ids as exact numbers,
    // until the year 2255.
    static std::uint64_t wallClockBase();

    std::uint64_t publish(const std::string& kind, const Json::Value& data);
    // data is rendered here, as a local event's is: no text from another node reaches a
    // client as it came.
    std::uint64_t publishRemote(const std::string& kind, const Json::Value& data,
                                const std::string& origin);
    void setForwarder(Forwarder forwarder);

    // A new subscriber that first receives the ring's events after lastId (0: none of the
    // past). gap is set when events after lastId have already left the ring, or lastId is
    // not an id of this run (an earlier run's, or one never given): then nothing is replayed
    // and the client reads the state again.
    std::shared_ptr<CSubscription> subscribe(std::uint64_t lastId, bool& gap);
    void unsubscribe(const std::shared_ptr<CSubscription>& subscription);
    // Closes every subscription (shutdown): each reader still gets what was queued for it;
    // later subscribers are closed at once.
    void closeAll();
    std::uint64_t lastId() const;
    std::size_t subscriberCount() const;

private:
    std::uint64_t deliver(SEvent event, bool local);

    std::size_t m_nRingSize;
    std::size_t m_nSubscriberQueue;
    mutable std::mutex m_mutex;
    std::uint64_t m_nBase;
    std::uint64_t m_nLastId;
    std::deque<SEvent> m_ring;
    std::vector<std::shared_ptr<CSubscription>> m_subscribers;
    std::shared_ptr<const Forwarder> m_forwarder;
    bool m_bClosed = false;
};

}  // namespace pdulinkd

#endif
