#include "JobBucket.h"

#include "ClusterJson.h"
#include "SubjectToken.h"

namespace pdulinkd {

namespace {
constexpr std::int64_t kKeepMs = 24LL * 3600 * 1000;
}

CJobBucket::CJobBucket(CNatsLink& link, int nReplicas, std::string sNode)
    : m_bucket(link, {kBucket, 1, kKeepMs, nReplicas}), m_sNode(std::move(sNode))
{
    m_pWatch = std::make_unique<CKvWatch>(m_bucket, static_cast<IKvListener&>(*this));
}

CJobBucket::~CJobBucket() { m_pWatch.reset(); }

bool CJobBucket::Finished(const Json::Value& job)
{
    const std::string sState = job["state"].asString();
    return sState == "done" || sState == "failed" || sState == "cancelled";
}

void CJobBucket::Write(const Json::Value& job)
{
    m_bucket.Put(CSubjectToken::Encode(job["id"].asString()), CClusterJson::Write(job));
}

bool CJobBucket::Read(const std::string& sJob, Json::Value& job) const
{
    CKvBucket::Entry entry;
    return m_bucket.Get(CSubjectToken::Encode(sJob), entry) && CClusterJson::Parse(entry.m_sValue, job);
}

std::vector<Json::Value> CJobBucket::OpenFor(const std::string& sDevice) const
{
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
        Json::Value job;
        if (m_bucket.Get(sKey, entry) && CClusterJson::Parse(entry.m_sValue, job))
            out.push_back(std::move(job));
    }
    return out;
}

void CJobBucket::OnCancelled(std::function<void(const Json::Value& job)> listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onCancelled = std::make_shared<const std::function<void(const Json::Value&)>>(
        std::move(listener));
}

void CJobBucket::OnChange(const CKvChange& change)
{
    Json::Value job;
    std::string sId;
    if (!CSubjectToken::Decode(change.m_sKey, sId)) return;
    std::shared_ptr<const std::function<void(const Json::Value&)>> cancelled;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool bParsed = !change.m_bDeleted && CClusterJson::Parse(change.m_sValue, job);
        if (!bParsed || Finished(job) || !job["device"].isString() || !job["node"].isString())
            m_open.erase(sId);
        else
            m_open[sId] = job;
        if (bParsed && job["state"].asString() == "cancelled" &&
            job["node"].asString() != m_sNode)
            cancelled = m_onCancelled;
    }
    if (cancelled) (*cancelled)(job);
}

}  // namespace pdulinkd
