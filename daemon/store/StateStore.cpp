/*
 * Runs the upkeep of the stores that share one database on a single thread. m_mutex guards the
 * stop flag and is released while a round works, so stop() can set the flag at once and then wait
 * for that round to end.
 */
#include "StateStore.h"

#include "../model/Clock.h"
#include "StoreError.h"

namespace pdulinkd {

namespace {
constexpr double dFlushEveryS = 1;
constexpr double dPruneEveryS = 60;
}  // namespace

CStateStore::CStateStore(const std::string& path, const SStateConfig& config,
                         CStateDatabase::Log log)
    : m_config(config), m_db(path, std::move(log)), m_audit(m_db), m_jobs(m_db),
      m_history(m_db, config.historyHours), m_idempotency(m_db)
{
    m_idempotency.clearPending();
    m_thread = std::thread([this] { maintain(); });
}

CStateStore::~CStateStore()
{
    stop();
}

void CStateStore::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Makes the destructor's call harmless after an explicit stop().
        if (m_bStopping) return;
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    // The thread has been joined, so no round overlaps this flush, and the checkpoint after it
    // also takes in the last rows.
    m_history.flush();
    try {
        m_db.checkpoint(true);
    } catch (const CStoreError& e) {
        m_db.report(std::string("the journal was not written back at stop: ") + e.what());
    }
}

void CStateStore::prune()
{
    double now = nowUnix();
    // Jobs share the audit's limit: with auditDays at 30, the cut lies 2592000 seconds back.
    double auditBefore = now - m_config.auditDays * 86400;
    m_audit.prune(auditBefore);
    m_jobs.prune(auditBefore);
    m_idempotency.prune(now);
    m_history.prune(now);
}

void CStateStore::maintain()
{
    // The first prune comes a few seconds in, after the start has been served.
    double nextPrune = nowMono() + 5;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStopping) {
        // An early wake-up only brings the next round forward. When stopping, the round is skipped
        // because stop() does the last flush and checkpoint itself.
        m_wake.wait_for(lock, std::chrono::duration<double>(dFlushEveryS));
        if (m_bStopping) break;
        lock.unlock();
        try {
            m_history.flush();
            m_audit.fold();
            if (nowMono() >= nextPrune) {
                prune();
                nextPrune = nowMono() + dPruneEveryS;
            }
            m_db.checkpoint();
        } catch (const CStoreError& e) {
            // An error drops the rest of this round but keeps the thread alive. If prune() threw,
            // nextPrune has not moved, so the next round tries again.
            m_db.report(std::string("upkeep failed: ") + e.what());
        }
        lock.lock();
    }
}

}  // namespace pdulinkd
