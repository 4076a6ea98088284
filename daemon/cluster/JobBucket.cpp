/*
 * Stores jobs in a shared bucket and keeps a local map of the unfinished ones. Write goes only to
 * the bucket; the map changes when the watch delivers the record to OnChange, so OpenFor and
 * OpenOf may trail a write slightly. Read and All ask the bucket itself and so see finished jobs
 * too. The mutex guards the map and the cancel listener, which the watch thread shares with the
 * callers.
 */
#include "JobBucket.h"

#include "BusCodec.h"
#include "ClusterJson.h"
#include "NatsLink.h"
#include "SubjectToken.h"

namespace pdulinkd {

namespace {
constexpr std::int64_t kKeepMs = 24LL * 3600 * 1000;
}

CJobBucket::CJobBucket(CNatsLink& link, int nReplicas, std::string sNode)
    : m_rejects(link.Rejects()), m_bucket(link, {kBucket, 1, kKeepMs, nReplicas}),
      m_sNode(std::move(sNode))
{
    // Created last, as its thread may call OnChange at once and needs the map and mutex ready. The
    // cast is made here because the listener base is private and make_unique could not convert to
    // it.
    m_pWatch = std::make_unique<CKvWatch>(m_bucket, static_cast<IKvListener&>(*this));
}

// Joins the watch thread while everything OnChange touches still exists.
CJobBucket::~CJobBucket() { m_pWatch.reset(); }

// Any other state, even an unknown one, counts as unfinished and keeps the job in the map.
bool CJobBucket::Finished(const Json::Value& job)
{
    const std::string sState = job["state"].asString();
    return sState == "done" || sState == "failed" || sState == "cancelled";
}

void CJobBucket::Write(const Json::Value& job)
{
    m_bucket.Put(CSubjectToken::Encode(job["id"].asString()), CClusterJson::write(job));
}

// On false, job is left as it was, whether the key is empty or its record unreadable.
bool CJobBucket::Read(const std::string& sJob, Json::Value& job) const
{
    const std::string sKey = CSubjectToken::Encode(sJob);
    CKvBucket::Entry entry;
    if (!m_bucket.Get(sKey, entry)) return false;
    std::optional<Json::Value> record = readRecord(sKey, entry.m_sValue);
    if (record) job = std::move(*record);
    return record.has_value();
}

std::optional<Json::Value> CJobBucket::readRecord(const std::string& sKey,
                                                  const std::string& sValue) const
{
    SBusRead<Json::Value> read = CBusCodec::readJob(sKey, sValue);
    if (!read) m_rejects.note(EBusKind::job, read.reason, m_bucket.Subject(sKey));
    return std::move(read.value);
}

std::vector<Json::Value> CJobBucket::OpenFor(const std::string& sDevice) const
{
    // Copies are returned, so the caller can work on them, and even write jobs, without holding
    // the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Json::Value> out;
    for (const auto& [id, job] : m_open)
        if (job["device"].asString() == sDevice) out.push_back(job);
    return out;
}

std::vector<Json::Value> CJobBucket::OpenOf(const std::string& sNode) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Json::Value> out;
    for (const auto& [id, job] : m_open)
        if (job["node"].asString() == sNode) out.push_back(job);
    return out;
}

std::vector<Json::Value> CJobBucket::All() const
{
    std::vector<Json::Value> out;
    for (const std::string& sKey : m_bucket.Keys()) {
        CKvBucket::Entry entry;
        // The key may have expired or been deleted since the keys were listed.
        if (!m_bucket.Get(sKey, entry)) continue;
        if (std::optional<Json::Value> job = readRecord(sKey, entry.m_sValue))
            out.push_back(std::move(*job));
    }
    return out;
}

void CJobBucket::OnCancelled(std::function<void(const Json::Value& job)> listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Held by shared pointer so that OnChange can take a reference under the lock and call the
    // listener after releasing it.
    m_onCancelled = std::make_shared<const std::function<void(const Json::Value&)>>(
        std::move(listener));
}

// A value that cannot be read changes nothing: the job stays as its last record left it.
void CJobBucket::OnChange(const CKvChange& change)
{
    std::string sId;
    if (!CSubjectToken::Decode(change.m_sKey, sId)) return;
    Json::Value job;
    if (!change.m_bDeleted) {
        std::optional<Json::Value> record = readRecord(change.m_sKey, change.m_sValue);
        if (!record) return;
        job = std::move(*record);
    }
    std::shared_ptr<const std::function<void(const Json::Value&)>> cancelled;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A deletion carries no record, so job is null then and the deleted flag has to be tested
        // first.
        if (change.m_bDeleted || Finished(job))
            m_open.erase(sId);
        else
            m_open[sId] = job;
        // If node "a" writes the cancel, the watch on "b" tells its listener, while "a" ignores
        // the echo of its own write.
        if (!change.m_bDeleted && job["state"].asString() == "cancelled" &&
            job["node"].asString() != m_sNode)
            cancelled = m_onCancelled;
    }
    if (cancelled) (*cancelled)(job);
}

}  // namespace pdulinkd
