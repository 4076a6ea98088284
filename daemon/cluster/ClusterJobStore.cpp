#include "ClusterJobStore.h"

#include <limits>
#include <map>

#include "JobBucket.h"
#include "JobRecord.h"

namespace pdulinkd {

CClusterJobStore::CClusterJobStore(IJobStore& local, CJobBucket& bucket, std::string node)
    : m_local(local), m_bucket(bucket), m_sNode(std::move(node))
{
}

namespace {
SJob cancelledForm(SJob job)
{
    for (SJobStep& s : job.steps)
        if (s.state == "pending") s.state = "cancelled";
    job.state = "cancelled";
    return job;
}

bool settled(const SJob& job)
{
    for (const SJobStep& s : job.steps)
        if (s.state == "running") return false;
    return true;
}
}  // namespace

void CClusterJobStore::cancelledElsewhere(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<SJob> job = m_local.get(id);
    if (!job || job->finished()) return;
    m_cancelled.insert(id);
    m_local.put(cancelledForm(*job));
}

void CClusterJobStore::put(const SJob& given)
{
    SJob job = given;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Another node's job cancelled here stays out of this node's store: its own node sees
        // the cancel in the bucket, and every node then reads that node's record.
        const bool bForeignCancel = job.state == "cancelled" && !m_local.get(job.id);
        if (!bForeignCancel && m_cancelled.count(job.id)) {
            job = cancelledForm(job);
            if (settled(job)) m_cancelled.erase(job.id);
        }
        if (!bForeignCancel) m_local.put(job);
    }
    writeShared(job);
}

void CClusterJobStore::writeShared(const SJob& job)
{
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

SJobPage CClusterJobStore::list(const SJobQuery& query) const
{
    SJobQuery every = query;
    every.limit = std::numeric_limits<std::size_t>::max();
    every.after.clear();
    std::map<std::string, SJob> jobs;
    for (SJob& job : m_local.list(every).jobs) jobs.emplace(job.id, std::move(job));
    try {
        for (const Json::Value& record : m_bucket.All()) {
            std::optional<SJob> job = CJobRecord::fromBucket(record);
            if (job && query.admits(*job)) jobs.emplace(job->id, std::move(*job));
        }
    } catch (const std::exception&) {
        // The bus is away: this node's jobs are all it can list.
    }
    std::vector<SJob> all;
    for (auto& [id, job] : jobs) all.push_back(std::move(job));
    return SJobPage::of(std::move(all), query);
}

}  // namespace pdulinkd
