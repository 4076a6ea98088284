#ifndef PDULINKD_SQL_IDEMPOTENCY_KEYS_H
#define PDULINKD_SQL_IDEMPOTENCY_KEYS_H

#include "../model/IdempotencyKeys.h"

namespace pdulinkd {

class CStateDatabase;

// Idempotency-Key on one node (the rules are IIdempotencyKeys'), in the state database, so a
// retry after a restart still gets the first answer. An entry is stored as its digest; one
// still pending when the service starts belonged to a process that is gone, and is dropped
// (clearPending()), so its retry runs anew as it would after a 5xx.
class CSqlIdempotencyKeys : public IIdempotencyKeys {
public:
    explicit CSqlIdempotencyKeys(CStateDatabase& db) : m_db(db) {}

    ETurn begin(const std::string& scope, const std::string& key, SAnswer& answer,
                std::chrono::milliseconds wait) override;
    void finish(const std::string& scope, const std::string& key, const SAnswer& answer) override;
    void forget(const std::string& scope, const std::string& key) override;

    void clearPending();
    // Forgets the entries older than the window.
    void prune(double now);

private:
    // True when the digest has an entry: pending, or its answer into answer.
    bool stored(const std::string& digest, SAnswer& answer, bool& pending) const;
    // True when this call made the digest's entry.
    bool create(const std::string& digest);

    CStateDatabase& m_db;
};

}  // namespace pdulinkd

#endif
