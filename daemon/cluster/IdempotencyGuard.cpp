/*
 * Gives each request a turn through one bucket entry per key: first, replay of a kept answer, or
 * busy. The create in begin lets one caller across the nodes win; the others poll the entry until
 * it holds an answer or their wait ends. The winner ends its turn with finish, which overwrites
 * the pending mark, or forget, which removes it.
 */
#include "IdempotencyGuard.h"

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
      m_bucket(link, {kBucket, 1, std::chrono::milliseconds(window).count(), nReplicas})
{
}

// False means no usable entry, gone or unreadable. On true, answer is filled only when bPending is
// false.
bool CIdempotencyGuard::stored(const std::string& sBucketKey, SAnswer& answer,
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
    if (bPending) return true;
    // The answer in the form the power handler stores, as this node writes it.
    Json::Value kept(Json::objectValue);
    kept["location"] = read.value->location;
    kept["body"] = read.value->body;
    answer = {read.value->status, CClusterJson::write(kept)};
    return true;
}

CIdempotencyGuard::ETurn CIdempotencyGuard::begin(const std::string& sScope,
                                                 const std::string& sKey, SAnswer& answer,
                                                 std::chrono::milliseconds wait)
{
    const std::string sBucketKey = BucketKey(sScope, sKey);
    if (m_bucket.Create(sBucketKey, "{\"pending\":true}", nullptr)) return ETurn::first;
    // With a wait of 120 ms the entry is read at about 0, 50, 100 and 150 ms, then the turn is
    // busy. A wait of zero still reads once.
    auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // An unreadable entry also makes stored return false, but it still occupies the key, so
        // the second create fails and the turn is busy.
        bool bPending = false;
        // Gone between the create and the read: it expired, so this is a first request again.
        if (!stored(sBucketKey, answer, bPending))
            return m_bucket.Create(sBucketKey, "{\"pending\":true}", nullptr) ? ETurn::first
                                                                               : ETurn::busy;
        if (!bPending) return ETurn::replay;
        if (std::chrono::steady_clock::now() >= end) return ETurn::busy;
        std::this_thread::sleep_for(kPoll);
    }
}

void CIdempotencyGuard::finish(const std::string& sScope, const std::string& sKey,
                               const SAnswer& answer)
{
    Json::Value v(Json::objectValue);
    v["status"] = answer.status;
    v["body"] = answer.body;
    // A plain put, since a create would fail on the pending mark. It is a new entry, so the window
    // counts from the answer.
    m_bucket.Put(BucketKey(sScope, sKey), CClusterJson::write(v));
}

void CIdempotencyGuard::forget(const std::string& sScope, const std::string& sKey)
{
    m_bucket.Delete(BucketKey(sScope, sKey));
}

}  // namespace pdulinkd
