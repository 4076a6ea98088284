#ifndef PDULINKD_CLUSTER_NODELIVENESS_H
#define PDULINKD_CLUSTER_NODELIVENESS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvBucket.h"
#include "KvWatch.h"

namespace pdulinkd {

class CNatsLink;

// What a node says of itself in the liveness bucket.
struct CNodeInfo {
    std::string m_sNode;
    std::string m_sSite;
    std::vector<std::string> m_http;   // its HTTP listen addresses, "host:port"
    bool m_bDraining = false;
    std::int64_t m_nStartedS = 0;      // Unix time it joined
};

class INodeListener {
public:
    virtual ~INodeListener() = default;
    // Called on the liveness thread once per loss; a node that comes back and dies again is
    // reported again.
    virtual void OnNodeLost(const std::string& sNode) = 0;
};

// Bucket pdu-nodes, whose entries expire after kTtl: each node writes its entry every
// kBeat, and a node whose entry no heartbeat renewed for kLostAfter is lost, well before its
// devices' own 15 s silence would show. The thread (heartbeat and check) and the watch are this
// object's own and end in its destructor; the listener outlives it.
class CNodeLiveness : private IKvListener {
public:
    static constexpr const char* kBucket = "pdu-nodes";
    static constexpr std::chrono::milliseconds kBeat{500};
    static constexpr std::chrono::milliseconds kLostAfter{2000};
    static constexpr std::chrono::milliseconds kTtl{3000};
    static constexpr std::chrono::milliseconds kSelfEchoWithin{1200};

    CNodeLiveness(CNatsLink& link, const CNodeInfo& self, int nReplicas, INodeListener& listener);
    ~CNodeLiveness() override;

    // The nodes alive now, this one included, by name.
    std::vector<CNodeInfo> Nodes() const;
    bool Alive(const std::string& sNode) const;
    // The alive node that does the cluster's shared chores (marking a lost node's devices,
    // failing orphaned jobs): the first by name, so that exactly one does each.
    bool LeadsChores() const;
    void SetDraining(bool bDraining);
    void SetHttp(const std::vector<std::string>& addresses);

private:
    struct Peer {
        CNodeInfo m_info;
        std::chrono::steady_clock::time_point m_seen;
        bool m_bLost = false;
    };

    void OnChange(const CKvChange& change) override;
    void run();
    void beat();
    std::vector<std::string> expired();

    CNatsLink& m_link;
    CKvBucket m_bucket;
    INodeListener& m_listener;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    CNodeInfo m_self;
    std::map<std::string, Peer> m_peers;   // other nodes, by name
    std::chrono::steady_clock::time_point m_selfEcho;   // this node's last beat seen in the watch
    bool m_bStop = false;
    std::unique_ptr<CKvWatch> m_pWatch;
    std::thread m_thread;
};

}  // namespace pdulinkd

#endif
