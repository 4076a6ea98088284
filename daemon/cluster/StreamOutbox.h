#ifndef PDULINKD_CLUSTER_STREAMOUTBOX_H
#define PDULINKD_CLUSTER_STREAMOUTBOX_H

#include <nats/nats.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace pdulinkd {

class CNatsLink;

// Events bound for the cluster's JetStream stream, kept until the stream acknowledged them. A
// NATS server that restarts, a leader election or a lost link only delays them: the outbox's
// thread publishes in batches, and whatever a batch did not get acknowledged is sent again with
// the same message id, which the stream's duplicate window turns into one stored message.
//
// Post never waits; past the capacity the oldest event is dropped and counted (a node cut off
// from NATS for long must not grow without bound). Owned by the event bus; its thread is its own
// and ends in the destructor, which gives the backlog up to two seconds.
class CStreamOutbox {
public:
    CStreamOutbox(CNatsLink& link, const std::string& sNode, std::size_t nCapacity = 100000);
    ~CStreamOutbox();
    CStreamOutbox(const CStreamOutbox&) = delete;
    CStreamOutbox& operator=(const CStreamOutbox&) = delete;

    void Post(const std::string& sSubject, const std::string& sBody);
    // True once every posted event was acknowledged, within the window.
    bool WaitEmpty(std::chrono::milliseconds window);
    std::uint64_t Stored() const;
    std::uint64_t Dropped() const;
    std::uint64_t Resent() const;

private:
    struct Item {
        std::string m_sId;
        std::string m_sSubject;
        std::string m_sBody;
    };

    void run();
    // Publishes the front of the queue; true when all of it was acknowledged.
    bool publishBatch();
    void sendAsync(const Item& item);
    static void onAck(jsCtx* js, natsMsg* msg, jsPubAck* pa, jsPubAckErr* pae, void* closure);

    CNatsLink& m_link;
    jsCtx* m_pJetStream = nullptr;
    std::string m_sNode;
    std::string m_sIdPrefix;
    std::size_t m_nCapacity;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item> m_queue;
    std::set<std::string> m_acked;   // ids of the batch in flight that the stream stored
    std::uint64_t m_nSequence = 0;
    std::uint64_t m_nStored = 0;
    std::uint64_t m_nDropped = 0;
    std::uint64_t m_nResent = 0;
    bool m_bStopping = false;
    std::chrono::steady_clock::time_point m_stopBy;
    std::thread m_thread;
};

}  // namespace pdulinkd

#endif
