#ifndef PDULINKD_STATE_STORE_H
#define PDULINKD_STATE_STORE_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "../config/Config.h"
#include "SqlAuditLog.h"
#include "SqlHistory.h"
#include "SqlIdempotencyKeys.h"
#include "SqlJobStore.h"
#include "StateDatabase.h"

namespace pdulinkd {

// One node's durable state, as the composition root hands it to the model: the audit, the
// jobs, the idempotency keys and the history with warnings, all in one database, and the
// thread that keeps it: every second the queued history is written, the outlets' commanded
// states are folded from the new audit records and the journal checkpointed; every minute
// what is older than [state] allows is pruned. Built before the
// model and stopped after it (the last history is written at stop()).
class CStateStore {
public:
    // Opens path (":memory:" for a store that ends with the process) and starts the
    // maintenance thread; throws CStoreError when the database cannot be used.
    CStateStore(const std::string& path, const SStateConfig& config, CStateDatabase::Log log);
    ~CStateStore();
    CStateStore(const CStateStore&) = delete;
    CStateStore& operator=(const CStateStore&) = delete;

    CSqlAuditLog& audit() { return m_audit; }
    CSqlJobStore& jobs() { return m_jobs; }
    CSqlHistory& history() { return m_history; }
    CSqlIdempotencyKeys& idempotency() { return m_idempotency; }
    const std::string& path() const { return m_db.path(); }
    // Writes what is queued, checkpoints and joins the thread; once.
    void stop();

private:
    void maintain();
    void prune();

    SStateConfig m_config;
    CStateDatabase m_db;
    CSqlAuditLog m_audit;
    CSqlJobStore m_jobs;
    CSqlHistory m_history;
    CSqlIdempotencyKeys m_idempotency;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStopping = false;
    std::thread m_thread;
};

}  // namespace pdulinkd

#endif
