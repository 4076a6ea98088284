#ifndef PDULINKD_STATE_DATABASE_H
#define PDULINKD_STATE_DATABASE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "GroupCommit.h"
#include "SqliteConnection.h"

namespace pdulinkd {

// One node's state database: an SQLite file in WAL mode with synchronous=NORMAL, migrated to
// the current schema when opened. A commit is durable once it returns across a kill of the
// process (the journal is written with write(2) before the commit returns; the file is synced
// at checkpoints), not across a power loss of the machine in the last moments before it:
// that would cost an fsync per commit (synchronous=FULL), and what the service promises is
// that what it answered survives its own death.
//
// Three connections, so that nothing a client waits for waits for anything else: writes go
// through writes() (group commit), reads through reader(), which in WAL mode never waits for
// a writer and sees every commit that returned before its statement began, and checkpoints
// through a third. ":memory:" is one private connection that does all three and ends with the
// process. Owned by CStateStore; any thread.
class CStateDatabase {
public:
    using Log = std::function<void(const std::string&)>;

    // Throws CStoreError when the file cannot be opened, is not a database, or is newer than
    // this code. log takes the lines of report().
    CStateDatabase(const std::string& path, Log log);

    CGroupCommit& writes() { return m_writes; }
    // For reads, with its lock() held.
    CSqliteConnection& reader() { return m_pReader ? *m_pReader : m_writer; }
    // Writes the journal back into the file; the store's maintenance thread calls it every
    // second. Under a steady load the journal is never found wholly written back, so it would
    // grow without end: past nMaxJournalFrames the checkpoint holds new commits back until
    // the journal can start over (a pause of some milliseconds, rare). At the end (truncate
    // set) the journal is emptied.
    void checkpoint(bool truncate = false);

    static constexpr int nMaxJournalFrames = 65536;  // 64 MiB of 1 KiB pages
    const std::string& path() const { return m_path; }
    // A failed write or read, for the daemon's log: at most one line per 10 s, with the
    // count of those left out.
    void report(const std::string& what);

private:
    std::string m_path;
    Log m_log;
    CSqliteConnection m_writer;
    CGroupCommit m_writes;
    std::unique_ptr<CSqliteConnection> m_pReader;
    std::unique_ptr<CSqliteConnection> m_pCheckpoints;
    std::mutex m_reportMutex;
    double m_lastReport = -1e9;
    std::uint64_t m_nUnreported = 0;
};

}  // namespace pdulinkd

#endif
