#ifndef PDULINKD_CLUSTER_OWNERDIRECTORY_H
#define PDULINKD_CLUSTER_OWNERDIRECTORY_H

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KvBucket.h"
#include "KvWatch.h"

namespace pdulinkd {

class CBusRejects;
class CNatsLink;

// The latest word on one device: which node holds (or last held) it, the epoch of that login
// (the bucket revision of its claim, increasing across the whole cluster), whether it is online
// and, when not, why; m_info is the device's entry as the holding node lists it.
struct COwnerRecord {
    std::string m_sDevice;
    std::string m_sNode;
    std::uint64_t m_nEpoch = 0;
    bool m_bOnline = false;
    std::string m_sReason;
    Json::Value m_info;
};

class IOwnerListener {
public:
    virtual ~IOwnerListener() = default;
    // A device held here logged in on another node later: let go of the local connection.
    virtual void OnTakenOver(const std::string& sDevice, const COwnerRecord& record) = 0;
    // Any device's record changed (this node's own claims included).
    virtual void OnOwnerChange(const COwnerRecord& record) = 0;
};

// Bucket pdu-owner: device -> node with an epoch. The latest login wins across nodes as it does
// within one: a node claims a device at each login, and the node that held it before sees the
// higher epoch in its watch and lets go. Every node follows the whole bucket, which makes it the
// fleet's directory too: listing from any node reads this map, never another node.
//
// Calls come from the daemon's device event thread (Claim, Release) and from the liveness
// watch (MarkLost); the listener is called on the bucket watch's thread, outside the map lock.
class COwnerDirectory : private IKvListener {
public:
    COwnerDirectory(CNatsLink& link, const std::string& sNode, int nReplicas,
                    IOwnerListener& listener);
    ~COwnerDirectory() override;

    static constexpr const char* kBucket = "pdu-owner";

    // The device logged in here; returns the epoch of this login.
    std::uint64_t Claim(const std::string& sDevice, const Json::Value& info);
    // The device's connection here ended: recorded offline unless another login came since.
    void Release(const std::string& sDevice, const std::string& sReason);
    // A survivor's word for a dead node's device: offline, unless it logged in again since.
    bool MarkLost(const COwnerRecord& record, const std::string& sReason);

    std::vector<COwnerRecord> Snapshot() const;
    bool Find(const std::string& sDevice, COwnerRecord& record) const;
    bool WaitInitial(std::chrono::milliseconds window) { return m_pWatch->WaitInitial(window); }

private:
    void OnChange(const CKvChange& change) override;
    bool takenFrom(const COwnerRecord& record);
    Json::Value value(const COwnerRecord& record) const;

    std::string m_sNode;
    IOwnerListener& m_listener;
    CBusRejects& m_rejects;
    CKvBucket m_bucket;
    mutable std::mutex m_mutex;
    std::map<std::string, COwnerRecord> m_records;   // by device
    std::map<std::string, std::uint64_t> m_held;     // devices held here: epoch of the claim
    std::unique_ptr<CKvWatch> m_pWatch;              // last: its thread reads the members above
};

}  // namespace pdulinkd

#endif
