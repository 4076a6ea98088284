#ifndef PDULINKD_CLUSTER_CLUSTERJOBSTORE_H
#define PDULINKD_CLUSTER_CLUSTERJOBSTORE_H

#include <atomic>
#include <cstdint>
#include <string>

#include "JobStore.h"

namespace pdulinkd {

class CJobBucket;

// The daemon's jobs in a cluster: this node's own in its memory store, as before, and every
// write also in the jobs bucket, so that GET /api/v1/jobs/{id} answers on any node and a
// survivor can finish a job whose node died. The job runner writes before each step, so the
// bucket holds a step before the device sees it. Owned by the cluster node.
class CClusterJobStore : public IJobStore {
public:
    CClusterJobStore(IJobStore& local, CJobBucket& bucket, std::string node);

    void put(const SJob& job) override;
    std::optional<SJob> get(const std::string& id) const override;
    std::vector<SJob> unfinished() const override;

    // Writes the bucket did not take (NATS unreachable): the job ran on from memory only.
    std::uint64_t unshared() const { return m_nUnshared.load(); }

private:
    IJobStore& m_local;
    CJobBucket& m_bucket;
    std::string m_sNode;
    std::atomic<std::uint64_t> m_nUnshared{0};
};

}  // namespace pdulinkd

#endif
