/*
 * Sets up the connections to one database, checkpoints its journal and thins out failure lines.
 * The writer comes first: it creates the file, switches it to WAL and migrates it, and the other
 * two then open it without the create flag.
 */
#include "StateDatabase.h"

#include "../model/Clock.h"
#include "Schema.h"
#include "StoreError.h"

namespace pdulinkd {

namespace {

constexpr int nBusyMs = 5000;

std::unique_ptr<CSqliteConnection> another(const std::string& path)
{
    auto c = std::make_unique<CSqliteConnection>(path, false, nBusyMs);
    auto lock = c->lock();
    // Both settings belong to a connection and are not stored in the file, so each connection must
    // set them; WAL mode is stored.
    c->exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL");
    return c;
}

}  // namespace

CStateDatabase::CStateDatabase(const std::string& path, Log log)
    : m_path(path), m_log(std::move(log)), m_writer(path, true, nBusyMs), m_writes(m_writer)
{
    {
        auto lock = m_writer.lock();
        // Takes effect on a new file only, before its first table.
        m_writer.exec("PRAGMA page_size = 1024");
        if (path != ":memory:") {
            m_writer.exec("PRAGMA journal_mode = WAL");
            // Checkpoints run on their own connection (checkpoint()), not inside a commit.
            m_writer.exec("PRAGMA wal_autocheckpoint = 0");
        }
        m_writer.exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL");
        CSchema::migrate(m_writer);
    }
    // A second connection to ":memory:" would get its own empty database. reader() therefore falls
    // back to the writer, and checkpoint() returns at once.
    if (path == ":memory:") return;
    m_pReader = another(path);
    m_pCheckpoints = another(path);
}

void CStateDatabase::checkpoint(bool truncate)
{
    if (!m_pCheckpoints) return;
    using E = CSqliteConnection::ECheckpoint;
    auto lock = m_pCheckpoints->lock();
    if (truncate) {
        m_pCheckpoints->checkpoint(E::truncate);
        return;
    }
    // The passive pass waits for nobody. At 65536 frames it is all that runs; at 65537 the restart
    // pass follows.
    if (m_pCheckpoints->checkpoint(E::passive) > nMaxJournalFrames)
        m_pCheckpoints->checkpoint(E::restart);
}

void CStateDatabase::report(const std::string& what)
{
    std::string line;
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        double now = nowMono();
        // With failures at 0, 3, 7 and 12 s, the first is logged, the next two are counted, and
        // the last is logged with "2 more failures".
        if (now - m_lastReport < 10) {
            ++m_nUnreported;
            return;
        }
        line = "state: " + what;
        if (m_nUnreported > 0)
            line += " (and " + std::to_string(m_nUnreported) + " more failures before it)";
        m_lastReport = now;
        m_nUnreported = 0;
    }
    // Called after the mutex is released, so a slow log does not hold up other threads that
    // report.
    if (m_log) m_log(line);
}

}  // namespace pdulinkd
