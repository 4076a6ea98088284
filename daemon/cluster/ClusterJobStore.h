#ifndef PDULINKD_CLUSTER_CLUSTERJOBSTORE_H
#define PDULINKD_CLUSTER_CLUSTERJOBSTORE_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "JobStore.h"

namespace pdulinkd {

class CJobBucket;

// The daemon's jobs in a cluster: this node's own in its memory store, as before, and every
// write also in the jobs bucket, so that GET /api/v1/jobs/{id} answers on any node and a
// survivor can finish a job whose node died. The job runner writes before each step, so the
// bucket holds a step before the device sees it. Owned by the cluster node.
//
// A job cancelled through another node reaches this one as that node's "cancelled" record in
// the bucket: the job's pending steps here are cancelled as the local runner's cancel would,
// and every later write of the job keeps them so; a step already sent to the device finishes.
// A cancel of a job that is not this node's is kept in the bucket only, so that every node
// reads the running node's record.
class CClusterJobStore : public IJobStore {
public:
    CClusterJobStore(IJobStore& local, CJobBucket& bucket, std::string node);

    void put(const SJob& job) override;
    std::optional<SJob> get(const std::string& id) const override;
    std::vector<SJob> unfinished() const override;
    // This node's jobs and every other node's in the bucket, this node's own record first;
    // this node's alone while the bucket cannot be read.
    SJobPage list(const SJobQuery& query) const override;

    // Writes the bucket did not take (NATS unreachable): the job ran on from memory only.
    std::uint64_t unshared() const { return m_nUnshared.load(); }
    // Another node cancelled the job (the bucket's watch thread).
    void cancelledElsewhere(const std::string& id);

private:
    void writeShared(const SJob& job);

    IJobStore& m_local;
    CJobBucket& m_bucket;
    std::string m_sNode;
    std::atomic<std::uint64_t> m_nUnshared{0};
    std::mutex m_mutex;               // orders a remote cancel against the runner's writes
    std::set<std::string> m_cancelled;  // this node's jobs cancelled elsewhere, until settled
};

}  // namespace pdulinkd

#endif
