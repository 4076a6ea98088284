#ifndef PDULINKD_CLUSTER_KVBUCKET_H
#define PDULINKD_CLUSTER_KVBUCKET_H

#include <nats/nats.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pdulinkd {

class CNatsLink;

struct CKvBucketConfig {
    std::string m_sName;
    int m_nHistory = 1;
    std::int64_t m_nTtlMs = 0;   // 0: entries never expire
    int m_nReplicas = 1;
};

// One JetStream key-value bucket, created on first use by whichever node comes first and bound
// by the others. Keys are CSubjectToken encodings; values JSON. Owned by the piece that uses it
// (owner directory, liveness, jobs, idempotency); the link outlives it.
class CKvBucket {
public:
    struct Entry {
        std::string m_sValue;
        std::uint64_t m_nRevision = 0;
        std::int64_t m_nCreatedNs = 0;
    };

    // Waits up to nReadyMs for JetStream to elect its leaders (a cluster just started needs a
    // few seconds); throws CNatsError after that.
    CKvBucket(CNatsLink& link, const CKvBucketConfig& config, int nReadyMs = 15000);
    ~CKvBucket();
    CKvBucket(const CKvBucket&) = delete;
    CKvBucket& operator=(const CKvBucket&) = delete;

    std::uint64_t Put(const std::string& sKey, const std::string& sValue);
    // Stores only when the key holds nothing; false when it does.
    bool Create(const std::string& sKey, const std::string& sValue, std::uint64_t* pRevision);
    // Stores only when the key's latest revision is nLast; false when it is not.
    bool Update(const std::string& sKey, const std::string& sValue, std::uint64_t nLast,
                std::uint64_t* pRevision);
    // False when the key holds nothing (never written, deleted or expired).
    bool Get(const std::string& sKey, Entry& entry) const;
    void Delete(const std::string& sKey);
    std::vector<std::string> Keys() const;

    kvStore* Store() const { return m_pStore; }
    const std::string& Name() const { return m_sName; }
    // The subject a value of the key travels on, "$KV.<bucket>.<key>", for a log line.
    std::string Subject(const std::string& sKey) const { return "$KV." + m_sName + "." + sKey; }

private:
    kvStore* m_pStore = nullptr;
    std::string m_sName;
};

}  // namespace pdulinkd

#endif
