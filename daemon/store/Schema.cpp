#include "Schema.h"

#include "../model/Clock.h"
#include "SqliteConnection.h"
#include "SqliteTransaction.h"
#include "StoreError.h"

namespace pdulinkd {

namespace {

// Times are Unix seconds (REAL) but in history, whose key is the report's millisecond. A
// history point is 11 floats in the machine's byte order (power, current, voltage, eight outlet
// currents): 44 bytes, which is what a chart needs. The audit is in id order, which is time
// order, so it needs no index of its own; outlets is folded from it in the background up to
// the id in marks "audit_folded". Pages are 1 KiB: a commit writes each page it touched into
// the journal, and a client's commit touches one or two.
const char* const sVersion1 = R"sql(
CREATE TABLE audit(
    id INTEGER PRIMARY KEY,
    time REAL NOT NULL,
    by TEXT NOT NULL,
    device TEXT NOT NULL,
    mask INTEGER NOT NULL,
    action TEXT NOT NULL,
    job TEXT NOT NULL,
    result TEXT NOT NULL,
    message TEXT NOT NULL);
CREATE TABLE jobs(
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    device TEXT NOT NULL,
    mask INTEGER NOT NULL,
    by TEXT NOT NULL,
    created REAL NOT NULL,
    state TEXT NOT NULL,
    updated REAL NOT NULL);
CREATE INDEX jobs_by_state ON jobs(state, updated);
CREATE TABLE job_steps(
    job TEXT NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    action TEXT NOT NULL,
    at REAL NOT NULL,
    delay_s REAL NOT NULL,
    state TEXT NOT NULL,
    finished REAL NOT NULL,
    error TEXT NOT NULL,
    PRIMARY KEY(job, position)) WITHOUT ROWID;
CREATE TABLE idempotency(
    key TEXT PRIMARY KEY,
    created REAL NOT NULL,
    status INTEGER,
    answer TEXT) WITHOUT ROWID;
CREATE TABLE devices(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE);
CREATE TABLE warnings(
    id INTEGER PRIMARY KEY,
    device INTEGER NOT NULL REFERENCES devices(id),
    time REAL NOT NULL,
    type TEXT NOT NULL,
    text TEXT NOT NULL);
CREATE INDEX warnings_by_device ON warnings(device, id);
CREATE TABLE history(
    device INTEGER NOT NULL REFERENCES devices(id),
    time_ms INTEGER NOT NULL,
    point BLOB NOT NULL,
    PRIMARY KEY(device, time_ms)) WITHOUT ROWID;
CREATE TABLE outlets(
    device TEXT NOT NULL,
    outlet INTEGER NOT NULL,
    state TEXT NOT NULL,
    time REAL NOT NULL,
    by TEXT NOT NULL,
    job TEXT NOT NULL,
    PRIMARY KEY(device, outlet)) WITHOUT ROWID;
CREATE TABLE marks(
    name TEXT PRIMARY KEY,
    value INTEGER NOT NULL) WITHOUT ROWID;
)sql";

const char* const sVersion2 = R"sql(
ALTER TABLE jobs ADD COLUMN reason TEXT NOT NULL DEFAULT '';
)sql";

const char* const sLedger = R"sql(
CREATE TABLE IF NOT EXISTS migrations(
    version INTEGER PRIMARY KEY,
    description TEXT NOT NULL,
    applied REAL NOT NULL);
)sql";

}  // namespace

const std::vector<CSchema::SMigration>& CSchema::migrations()
{
    static const std::vector<SMigration> list = {
        {1, "audit, jobs, idempotency keys, warnings, history, outlets", sVersion1},
        {2, "jobs.reason", sVersion2},
    };
    return list;
}

void CSchema::migrate(CSqliteConnection& connection, int upTo)
{
    int target = upTo > 0 ? upTo : latest();
    int version = static_cast<int>(connection.integer("PRAGMA user_version"));
    if (version > latest())
        throw CStoreError("the state database is of schema version " + std::to_string(version) +
                          ", newer than this pdulinkd's " + std::to_string(latest()));
    for (const SMigration& m : migrations()) {
        if (m.version <= version || m.version > target) continue;
        CSqliteTransaction transaction(connection);
        connection.exec(sLedger);
        connection.exec(m.sql);
        connection.statement("INSERT INTO migrations(version, description, applied) "
                             "VALUES(?, ?, ?)")
            .bind(1, static_cast<std::int64_t>(m.version))
            .bind(2, std::string(m.description))
            .bind(3, nowUnix())
            .run();
        connection.exec("PRAGMA user_version = " + std::to_string(m.version));
        transaction.commit();
    }
}

}  // namespace pdulinkd
