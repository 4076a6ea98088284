/*
 * Wraps a libnats key-value store so that callers see plain strings, booleans and exceptions. The
 * constructor creates or binds the bucket, retrying while the cluster settles. After that, a
 * missing key or a lost race comes back as a false or empty result, and other failures throw
 * CNatsError. What libnats allocates for a read is copied out and freed before the method returns.
 */
#include "KvBucket.h"

#include <chrono>
#include <thread>

#include "NatsError.h"
#include "NatsLink.h"

namespace pdulinkd {

namespace {
bool keyConflict(natsStatus s, const char* sWhat)
{
    if (s == NATS_OK) return false;
    // The server refuses a create or update whose expected revision does not hold.
    if (s == NATS_ERR) return true;
    throw CNatsError(sWhat, s);
}
}  // namespace

CKvBucket::CKvBucket(CNatsLink& link, const CKvBucketConfig& config, int nReadyMs)
    : m_sName(config.m_sName)
{
    kvConfig cfg;
    kvConfig_Init(&cfg);
    cfg.Bucket = config.m_sName.c_str();
    cfg.History = static_cast<uint8_t>(config.m_nHistory);
    // The product is 64-bit: a day is 86,400,000 ms, or 86,400,000,000,000 ns, which would not fit
    // in an int.
    cfg.TTL = config.m_nTtlMs * 1000 * 1000;   // libnats takes nanoseconds here
    cfg.Replicas = config.m_nReplicas;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nReadyMs);
    for (;;) {
        natsStatus s = js_CreateKeyValue(&m_pStore, link.JetStream(), &cfg);
        // Another node made it first with settings of its own: use theirs.
        if (s != NATS_OK) s = js_KeyValue(&m_pStore, link.JetStream(), config.m_sName.c_str());
        if (s == NATS_OK) return;
        // A cluster still electing its JetStream leaders refuses both for a few seconds.
        if (std::chrono::steady_clock::now() >= end)
            throw CNatsError("key-value bucket " + config.m_sName, s);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

// Frees the local handle only; the bucket and its entries stay on the server.
CKvBucket::~CKvBucket() { kvStore_Destroy(m_pStore); }

// Overwrites whatever the key holds, whoever wrote it; use Create or Update where writers compete.
std::uint64_t CKvBucket::Put(const std::string& sKey, const std::string& sValue)
{
    std::uint64_t nRevision = 0;
    NatsCheck(kvStore_Put(&nRevision, m_pStore, sKey.c_str(), sValue.data(),
                          static_cast<int>(sValue.size())),
              "key-value put");
    return nRevision;
}

// The server checks and stores in one step, so of two nodes creating the same key at once one gets
// true. pRevision may be null.
bool CKvBucket::Create(const std::string& sKey, const std::string& sValue,
                       std::uint64_t* pRevision)
{
    natsStatus s = kvStore_Create(pRevision, m_pStore, sKey.c_str(), sValue.data(),
                                  static_cast<int>(sValue.size()));
    return !keyConflict(s, "key-value create");
}

// If two writers both read revision 7 and pass it as nLast, the first stores and the second gets
// false and must read again.
bool CKvBucket::Update(const std::string& sKey, const std::string& sValue, std::uint64_t nLast,
                       std::uint64_t* pRevision)
{
    natsStatus s = kvStore_Update(pRevision, m_pStore, sKey.c_str(), sValue.data(),
                                  static_cast<int>(sValue.size()), nLast);
    return !keyConflict(s, "key-value update");
}

bool CKvBucket::Get(const std::string& sKey, Entry& entry) const
{
    kvEntry* e = nullptr;
    natsStatus s = kvStore_Get(&e, m_pStore, sKey.c_str());
    if (s == NATS_NOT_FOUND) return false;
    NatsCheck(s, "key-value get");
    // The bytes belong to e and need not end in a NUL, so they are copied by length before e is
    // destroyed. On a false return entry is untouched.
    entry.m_sValue.assign(static_cast<const char*>(kvEntry_Value(e)),
                          static_cast<std::size_t>(kvEntry_ValueLen(e)));
    entry.m_nRevision = kvEntry_Revision(e);
    entry.m_nCreatedNs = kvEntry_Created(e);
    kvEntry_Destroy(e);
    return true;
}

void CKvBucket::Delete(const std::string& sKey)
{
    // Leaves a delete marker that watchers receive as a change; the key then counts as empty and
    // Create succeeds again.
    NatsCheck(kvStore_Delete(m_pStore, sKey.c_str()), "key-value delete");
}

std::vector<std::string> CKvBucket::Keys() const
{
    kvKeysList list;
    natsStatus s = kvStore_Keys(&list, m_pStore, nullptr);
    if (s == NATS_NOT_FOUND) return {};
    NatsCheck(s, "key-value keys");
    // Copies the names, since destroying the list frees them.
    std::vector<std::string> keys(list.Keys, list.Keys + list.Count);
    kvKeysList_Destroy(&list);
    return keys;
}

}  // namespace pdulinkd
