#ifndef PDULINKD_CLUSTER_IDEMPOTENCYGUARD_H
#define PDULINKD_CLUSTER_IDEMPOTENCYGUARD_H

#include <chrono>
#include <string>

#include "../model/IdempotencyKeys.h"
#include "KvBucket.h"

namespace pdulinkd {

class CBusRejects;
class CNatsLink;

// Idempotency-Key across the cluster (the rules are IIdempotencyKeys'): bucket pdu-idem,
// whose entries expire after the window, so a retry on any node finds the first request's
// entry. Keys are stored as their digest, so a key's text never reaches NATS. An entry that
// cannot be read (CBusCodec::readIdempotency) is counted, and its key is busy until the entry
// expires: whether a first request switched is then not known. Called on the daemon's HTTP
// threads; owned by the cluster object.
class CIdempotencyGuard : public IIdempotencyKeys {
public:
    static constexpr const char* kBucket = "pdu-idem";

    CIdempotencyGuard(CNatsLink& link, int nReplicas);

    ETurn begin(const std::string& sScope, const std::string& sKey, SAnswer& answer,
                std::chrono::milliseconds wait) override;
    void finish(const std::string& sScope, const std::string& sKey,
                const SAnswer& answer) override;
    void forget(const std::string& sScope, const std::string& sKey) override;

    static std::string BucketKey(const std::string& sScope, const std::string& sKey)
    {
        return digest(sScope, sKey);
    }

private:
    bool stored(const std::string& sBucketKey, SAnswer& answer, bool& bPending) const;

    CBusRejects& m_rejects;
    CKvBucket m_bucket;
};

}  // namespace pdulinkd

#endif
