/*
 * Opens a database, turns SQLite's error codes into CStoreError and keeps one prepared statement
 * per SQL text. statement() prepares a text on first use and afterwards returns the same object,
 * reset. Asking for the same text again therefore ends a run that is still being read.
 */
#include "SqliteConnection.h"

#include <sqlite3.h>

#include "StoreError.h"

namespace pdulinkd {

CSqliteConnection::CSqliteConnection(const std::string& path, bool create, int busyMs)
{
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    // unix-excl: the process holds the file alone, and the journal's index is in its memory
    // (shared by its connections) instead of a file locked with fcntl at every commit.
    const char* vfs = path == ":memory:" ? nullptr : "unix-excl";
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, vfs);
    // SQLite usually leaves a handle even when opening fails. It holds the message, so that is
    // copied first, and it must be closed here because the destructor does not run after a
    // throwing constructor.
    if (rc != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        throw CStoreError("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(m_db, busyMs);
    sqlite3_extended_result_codes(m_db, 1);
}

CSqliteConnection::~CSqliteConnection()
{
    // Statements go first: sqlite3_close refuses with SQLITE_BUSY while one is left, and members
    // are destroyed only after this body.
    m_statements.clear();
    sqlite3_close(m_db);
}

void CSqliteConnection::exec(const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return;
    std::string message = error ? error : sqlite3_errmsg(m_db);
    sqlite3_free(error);
    throw CStoreError(message);
}

CSqliteStatement& CSqliteConnection::statement(const std::string& sql)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end())
        it = m_statements.emplace(sql, std::make_unique<CSqliteStatement>(m_db, sql)).first;
    return it->second->reset();
}

std::int64_t CSqliteConnection::integer(const std::string& sql)
{
    CSqliteStatement& s = statement(sql);
    // A query without rows gives 0, the same as a stored 0.
    std::int64_t value = s.step() ? s.integer(0) : 0;
    s.reset();
    return value;
}

int CSqliteConnection::checkpoint(ECheckpoint mode)
{
    int how = mode == ECheckpoint::passive   ? SQLITE_CHECKPOINT_PASSIVE
              : mode == ECheckpoint::restart ? SQLITE_CHECKPOINT_RESTART
                                             : SQLITE_CHECKPOINT_TRUNCATE;
    int frames = 0;
    int copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, how, &frames, &copied);
    // Busy means other connections kept the checkpoint from finishing, which a later call can make
    // up for. The result counts the frames in the journal, not those copied back.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) throw CStoreError(sqlite3_errmsg(m_db));
    return frames;
}

std::int64_t CSqliteConnection::changes() const
{
    return sqlite3_changes64(m_db);
}

}  // namespace pdulinkd
