#ifndef PDULINKD_SQL_JOB_STORE_H
#define PDULINKD_SQL_JOB_STORE_H

#include "../model/JobStore.h"

namespace pdulinkd {

class CSqliteConnection;
class CStateDatabase;

// Jobs and their steps in the state database. put() returns once the job is durable, so a
// 202 names a job that a restart still knows. Finished jobs are kept as long as the audit
// (prune()).
class CSqlJobStore : public IJobStore {
public:
    explicit CSqlJobStore(CStateDatabase& db) : m_db(db) {}

    void put(const SJob& job) override;
    std::optional<SJob> get(const std::string& id) const override;
    std::vector<SJob> unfinished() const override;
    SJobPage list(const SJobQuery& query) const override;
    // Forgets jobs that finished before `before` (Unix seconds).
    void prune(double before);

private:
    // Called with the reader's lock held.
    static std::optional<SJob> read(CSqliteConnection& c, const std::string& id);

    CStateDatabase& m_db;
};

}  // namespace pdulinkd

#endif
