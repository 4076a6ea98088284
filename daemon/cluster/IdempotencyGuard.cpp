#include "IdempotencyGuard.h"

#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

#include <thread>

#include "ClusterJson.h"

namespace pdulinkd {

namespace {
constexpr auto kPoll = std::chrono::milliseconds(50);
}

CIdempotencyGuard::CIdempotencyGuard(CNatsLink& link, int nReplicas)
    : m_bucket(link, {kBucket, 1, std::chrono::milliseconds(kWindow).count(), nReplicas})
{
}

std::string CIdempotencyGuard::BucketKey(const std::string& sScope, const std::string& sKey)
{
    Poco::SHA2Engine sha(Poco::SHA2Engine::SHA_256);
    sha.update(sScope);
    sha.update('\n');
    sha.update(sKey);
    return Poco::DigestEngine::digestToHex(sha.digest());
}

bool CIdempotencyGuard::stored(const std::string& sBucketKey, Answer& answer,
                               bool& bPending) const
{
    CKvBucket::Entry entry;
    Json::Value v;
    if (!m_bucket.Get(sBucketKey, entry) || !CClusterJson::Parse(entry.m_sValue, v)) return false;
    bPending = !v["status"].isInt();
    if (!bPending) {
        answer.m_nStatus = v["status"].asInt();
        answer.m_sBody = v["body"].asString();
    }
    return true;
}

CIdempotencyGuard::Turn CIdempotencyGuard::Begin(const std::string& sScope,
                                                 const std::string& sKey, Answer& answer,
                                                 std::chrono::milliseconds wait)
{
    const std::string sBucketKey = BucketKey(sScope, sKey);
    if (m_bucket.Create(sBucketKey, "{\"pending\":true}", nullptr)) return Turn::First;
    auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        bool bPending = false;
        // Gone between the create and the read: it expired, so this is a first request again.
        if (!stored(sBucketKey, answer, bPending))
            return m_bucket.Create(sBucketKey, "{\"pending\":true}", nullptr) ? Turn::First
                                                                               : Turn::Busy;
        if (!bPending) return Turn::Replay;
        if (std::chrono::steady_clock::now() >= end) return Turn::Busy;
        std::this_thread::sleep_for(kPoll);
    }
}

void CIdempotencyGuard::Finish(const std::string& sScope, const std::string& sKey,
                               const Answer& answer)
{
    Json::Value v(Json::objectValue);
    v["status"] = answer.m_nStatus;
    v["body"] = answer.m_sBody;
    m_bucket.Put(BucketKey(sScope, sKey), CClusterJson::Write(v));
}

void CIdempotencyGuard::Forget(const std::string& sScope, const std::string& sKey)
{
    m_bucket.Delete(BucketKey(sScope, sKey));
}

}  // namespace pdulinkd
