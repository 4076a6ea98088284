#include "ClusterJobStore.h"

#include "JobBucket.h"
#include "JobRecord.h"

namespace pdulinkd {

CClusterJobStore::CClusterJobStore(IJobStore& local, CJobBucket& bucket, std::string node)
    : m_local(local), m_bucket(bucket), m_sNode(std::move(node))
{
}

void CClusterJobStore::put(const SJob& job)
{
    m_local.put(job);
    // The runner's thread must go on with the job when the bus is away; the job then stays
    // this node's alone, and is counted.
    try {
        m_bucket.Write(CJobRecord::toBucket(job, m_sNode));
    } catch (const std::exception&) {
        ++m_nUnshared;
    }
}

std::optional<SJob> CClusterJobStore::get(const std::string& id) const
{
    if (std::optional<SJob> job = m_local.get(id)) return job;
    Json::Value record;
    try {
        if (!m_bucket.Read(id, record)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return CJobRecord::fromBucket(record);
}

std::vector<SJob> CClusterJobStore::unfinished() const { return m_local.unfinished(); }

}  // namespace pdulinkd
