#include "IdempotencyGuard.h"

#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

#include <thread>

#include "BusCodec.h"
#include "ClusterJson.h"
#include "NatsLink.h"

namespace pdulinkd {

namespace {
constexpr auto kPoll = std::chrono::milliseconds(50);
}

CIdempotencyGuard::CIdempotencyGuard(CNatsLink& link, int nReplicas)
    : m_rejects(link.Rejects()),
      m_bucket(link, {kBucket, 1, std::chrono::milliseconds(kWindow).count(), nReplicas})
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
    if (!m_bucket.Get(sBucketKey, entry)) return false;
    SBusRead<SIdempotentRecord> read = CBusCodec::readIdempotency(entry.m_sValue);
    if (!read) {
        m_rejects.note(EBusKind::idempotency, read.reason, m_bucket.Subject(sBucketKey));
        return false;
    }
    bPending = read.value->pending;
    if (!bPending) answer = {read.value->status, read.value->body, read.value->location};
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
    Json::Value stored(Json::objectValue);
    stored["location"] = answer.m_sLocation;
    stored["body"] = answer.m_sBody;
    Json::Value v(Json::objectValue);
    v["status"] = answer.m_nStatus;
    v["body"] = CClusterJson::write(stored);
    m_bucket.Put(BucketKey(sScope, sKey), CClusterJson::write(v));
}

void CIdempotencyGuard::Forget(const std::string& sScope, const std::string& sKey)
{
    m_bucket.Delete(BucketKey(sScope, sKey));
}

}  // namespace pdulinkd
