/*
 * Keeps audit records as rows and derives each outlet's last commanded state from them. Writes go
 * through the group commit of m_db; reads use its reader connection under that connection's lock.
 * The mark audit_folded links the parts: foldIn() advances it in the same transaction as the
 * outlet rows it accounts for, commanded() runs the fold before it reads, and prune() deletes no
 * row above it. A failed append or prune is reported, whereas a failed fold throws.
 */
#include "SqlAuditLog.h"

#include <algorithm>

#include "../model/Audit.h"
#include "StateDatabase.h"
#include "StoreError.h"

namespace pdulinkd {

namespace {

std::int64_t folded(CSqliteConnection& c)
{
    return c.integer("SELECT coalesce((SELECT value FROM marks WHERE name = 'audit_folded'), 0)");
}

}  // namespace

bool CSqlAuditLog::append(const SAuditRecord& record)
{
    // The record is captured by value because commit() may give up waiting while the write is
    // still queued; false therefore does not prove that the row is absent.
    std::string error;
    bool ok = m_db.writes().commit(
        [record](CSqliteConnection& c) {
            c.statement("INSERT INTO audit(time, by, device, mask, action, job, result, message) "
                        "VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
                .bind(1, record.time)
                .bind(2, record.by)
                .bind(3, record.device)
                .bind(4, static_cast<std::int64_t>(record.mask))
                .bind(5, record.action)
                .bind(6, record.job)
                .bind(7, record.result)
                .bind(8, record.message)
                .run();
        },
        error);
    if (!ok) m_db.report("an audit record of " + record.device + " was not kept: " + error);
    return ok;
}

// The join turns one record into a row per outlet in its mask: mask 5 (binary 101) gives outlets 1
// and 3. Failed records and other actions leave outlets alone but are still passed by the mark.
bool CSqlAuditLog::foldIn(CSqliteConnection& c)
{
    std::int64_t from = folded(c);
    std::int64_t last = c.integer("SELECT coalesce(max(id), 0) FROM audit");
    // With the mark at 1200 and the newest id 1850, this pass ends at 1700 and returns true; the
    // next takes 1701 to 1850 and returns false.
    std::int64_t to = std::min(last, from + nFoldRows);
    if (to <= from) return false;
    // In id order, so the newest record of an outlet is the one that stays.
    c.statement("WITH n(outlet) AS (VALUES (1), (2), (3), (4), (5), (6), (7), (8)) "
                "INSERT OR REPLACE INTO outlets(device, outlet, state, time, by, job) "
                "SELECT a.device, n.outlet, a.action, a.time, a.by, a.job "
                "FROM audit a JOIN n ON (a.mask >> (n.outlet - 1)) & 1 "
                "WHERE a.id > ? AND a.id <= ? AND a.result = 'ok' AND a.action IN ('on', 'off') "
                "ORDER BY a.id")
        .bind(1, from)
        .bind(2, to)
        .run();
    // Written even when no record in the range matched, or fold() would get the same range again
    // without end.
    c.statement("INSERT OR REPLACE INTO marks(name, value) VALUES('audit_folded', ?)")
        .bind(1, to)
        .run();
    return to < last;
}

void CSqlAuditLog::fold() const
{
    // Shared with the write, which may outlive this call if commit() times out.
    auto more = std::make_shared<bool>(true);
    while (*more) {
        std::string error;
        if (!m_db.writes().commit([more](CSqliteConnection& c) { *more = foldIn(c); }, error))
            throw CStoreError("the outlets' commanded states were not brought up to date: " +
                              error);
    }
}

std::vector<SAuditRecord> CSqlAuditLog::newest(std::size_t limit) const
{
    std::vector<SAuditRecord> out;
    CSqliteConnection& c = m_db.reader();
    auto lock = c.lock();
    CSqliteStatement& s = c.statement(
        "SELECT time, by, device, mask, action, job, result, message FROM audit "
        "ORDER BY id DESC LIMIT ?");
    s.bind(1, static_cast<std::int64_t>(limit));
    while (s.step())
        out.push_back({s.real(0), s.text(1), s.text(2), static_cast<int>(s.integer(3)), s.text(4),
                       s.text(5), s.text(6), s.text(7)});
    return out;
}

std::unordered_map<std::string, SOutletCommands> CSqlAuditLog::commanded() const
{
    fold();
    std::unordered_map<std::string, SOutletCommands> out;
    CSqliteConnection& c = m_db.reader();
    auto lock = c.lock();
    CSqliteStatement& s = c.statement("SELECT device, outlet, state, time, by, job FROM outlets");
    while (s.step()) {
        auto outlet = s.integer(1);
        // The number becomes an array index, outlet 8 going to index 7, so rows outside 1 to 8 are
        // skipped.
        if (outlet < 1 || outlet > 8) continue;
        out[s.text(0)][static_cast<std::size_t>(outlet - 1)] = {s.text(2), s.real(3), s.text(4),
                                                                s.text(5)};
    }
    return out;
}

void CSqlAuditLog::prune(double before)
{
    std::string error;
    if (!m_db.writes().commit(
            [before](CSqliteConnection& c) {
                // The oldest rows come first in id order: the search for the first one kept
                // reads only those that go.
                CSqliteStatement& kept = c.statement(
                    "SELECT id FROM audit WHERE time >= ? ORDER BY id LIMIT 1");
                kept.bind(1, before);
                // The end is exclusive: with the mark at 600 and the first row to keep at 700, ids
                // up to 600 may go; with the mark at 900, ids up to 699.
                std::int64_t end = folded(c) + 1;
                if (kept.step()) end = std::min(end, kept.integer(0));
                kept.reset();
                c.statement("DELETE FROM audit WHERE id IN "
                            "(SELECT id FROM audit WHERE id < ? ORDER BY id LIMIT 5000)")
                    .bind(1, end)
                    .run();
            },
            error))
        m_db.report("old audit records were not pruned: " + error);
}

}  // namespace pdulinkd
