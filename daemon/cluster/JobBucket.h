#ifndef PDULINKD_CLUSTER_JOBBUCKET_H
#define PDULINKD_CLUSTER_JOBBUCKET_H

#include <json/json.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KvBucket.h"
#include "KvWatch.h"

namespace pdulinkd {

class CBusRejects;
class CNatsLink;

// Bucket pdu-jobs: every power cycle and delayed switch, written before its first step and
// after each one, so that a node that dies between two steps leaves the job where a survivor
// finds it. A record is the job's JSON as the daemon keeps it, with at least
//   {"id":"j-..","device":"dev-7","node":"b","state":"running","deadline":1766500000}
// ("state": pending, running, done, failed, cancelled; "deadline": Unix seconds after which a
// survivor fails it rather than finish it). Records expire a day after their last write. A
// value without those, typed, is dropped where it is read and counted.
//
// Every node follows the bucket and keeps the jobs not yet finished, by device: a device that
// logs in here brings its orphaned jobs with it. Written from the daemon's job threads; the map
// is read on the device event thread and the liveness thread.
class CJobBucket : private IKvListener {
public:
    static constexpr const char* kBucket = "pdu-jobs";

    CJobBucket(CNatsLink& link, int nReplicas, std::string sNode);
    ~CJobBucket() override;

    // Stores the record under its "id"; the record's "node" is the writer.
    void Write(const Json::Value& job);
    bool Read(const std::string& sJob, Json::Value& job) const;
    // Unfinished jobs of the device, whichever node wrote them.
    std::vector<Json::Value> OpenFor(const std::string& sDevice) const;
    // Unfinished jobs last written by the node.
    std::vector<Json::Value> OpenOf(const std::string& sNode) const;
    // Every record the bucket holds, finished or not, read one by one from the bucket: for a
    // listing, not for a hot path. Throws CNatsError when the bucket cannot be read.
    std::vector<Json::Value> All() const;
    bool WaitInitial(std::chrono::milliseconds window) { return m_pWatch->WaitInitial(window); }

    static bool Finished(const Json::Value& job);
    // Told of every job record another node wrote as "cancelled", on libnats's watch thread,
    // outside the bucket's lock. Set once; records before it are not told (a node that starts
    // runs no job yet).
    void OnCancelled(std::function<void(const Json::Value& job)> listener);

private:
    void OnChange(const CKvChange& change) override;
    // The record under the key, or none, counted, when it is not one (CBusCodec::readJob).
    std::optional<Json::Value> readRecord(const std::string& sKey, const std::string& sValue) const;

    CBusRejects& m_rejects;
    CKvBucket m_bucket;
    std::string m_sNode;
    mutable std::mutex m_mutex;
    std::map<std::string, Json::Value> m_open;   // unfinished jobs by id
    std::shared_ptr<const std::function<void(const Json::Value&)>> m_onCancelled;
    std::unique_ptr<CKvWatch> m_pWatch;
};

}  // namespace pdulinkd

#endif
