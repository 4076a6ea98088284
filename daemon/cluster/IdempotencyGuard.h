#ifndef PDULINKD_CLUSTER_IDEMPOTENCYGUARD_H
#define PDULINKD_CLUSTER_IDEMPOTENCYGUARD_H

#include <chrono>
#include <string>

#include "KvBucket.h"

namespace pdulinkd {

class CBusRejects;
class CNatsLink;

// Idempotency-Key across the cluster: bucket pdu-idem, whose entries expire after 60 s. The
// first request with a key creates its entry before it switches anything; a retry within the
// window, on any node, finds the entry and gets the first request's answer instead of switching
// again, waiting (bounded) while the first is still under way. Keys are stored as SHA-256 of the
// caller's scope and key, so a key's text never reaches NATS and keys of different callers never
// meet. An entry that cannot be read (CBusCodec::readIdempotency) is counted, and its key is
// busy until the entry expires: whether a first request switched is then not known. Called on
// the daemon's HTTP threads; owned by the cluster object.
class CIdempotencyGuard {
public:
    static constexpr const char* kBucket = "pdu-idem";
    static constexpr std::chrono::seconds kWindow{60};

    struct Answer {
        int m_nStatus = 0;
        std::string m_sBody;
        std::string m_sLocation;   // "" for none
    };
    enum class Turn {
        First,      // go ahead, then Finish
        Replay,     // answered before: send the stored answer
        Busy        // the first request is still under way after the wait
    };

    CIdempotencyGuard(CNatsLink& link, int nReplicas);

    // scope: who asks and what (the token's name, method and path); key: the header's text.
    Turn Begin(const std::string& sScope, const std::string& sKey, Answer& answer,
               std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
    void Finish(const std::string& sScope, const std::string& sKey, const Answer& answer);
    // The first request switched nothing worth keeping: a retry may run anew.
    void Forget(const std::string& sScope, const std::string& sKey);

    static std::string BucketKey(const std::string& sScope, const std::string& sKey);

private:
    bool stored(const std::string& sBucketKey, Answer& answer, bool& bPending) const;

    CBusRejects& m_rejects;
    CKvBucket m_bucket;
};

}  // namespace pdulinkd

#endif
