#ifndef PDULINKD_SQL_AUDIT_LOG_H
#define PDULINKD_SQL_AUDIT_LOG_H

#include <cstdint>

#include "../model/AuditLog.h"

namespace pdulinkd {

class CSqliteConnection;
class CStateDatabase;

// The audit in the state database. A client's switch costs one row; each outlet's last
// commanded state is folded from the rows in the background (fold(), every second) and on
// reading commanded(), so it is as durable as the records it comes from. Records are kept for
// the configured number of days (prune()).
class CSqlAuditLog : public IAuditLog {
public:
    explicit CSqlAuditLog(CStateDatabase& db) : m_db(db) {}

    bool append(const SAuditRecord& record) override;
    std::vector<SAuditRecord> newest(std::size_t limit) const override;
    // Folds first, so that nothing committed is left out.
    std::unordered_map<std::string, SOutletCommands> commanded() const override;
    // Brings the outlets' last commanded states up to the newest record, nFoldRows records a
    // commit, so that clients' commits go on in between.
    void fold() const;
    // Forgets records older than before (Unix seconds), a bounded bite at a time and none that
    // is not folded yet.
    void prune(double before);

    static constexpr std::int64_t nFoldRows = 500;

private:
    // One bite of the fold, inside a write; true when there is more.
    static bool foldIn(CSqliteConnection& c);

    CStateDatabase& m_db;
};

}  // namespace pdulinkd

#endif
