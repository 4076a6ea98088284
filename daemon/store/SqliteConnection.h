#ifndef PDULINKD_SQLITE_CONNECTION_H
#define PDULINKD_SQLITE_CONNECTION_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "SqliteStatement.h"

struct sqlite3;

namespace pdulinkd {

// One SQLite connection and its prepared statements. Not safe for two threads at once: every
// call is made with lock() held (the connection is opened without SQLite's own mutex, so this
// lock is the only one). A file is opened through SQLite's unix-excl layer: this process's
// connections share it and no other process can open it while they do. Failures throw
// CStoreError.
class CSqliteConnection {
public:
    // Opens (creating when create is set) the file at path; ":memory:" for a private
    // in-memory database. busyMs: how long a statement waits for another connection's lock.
    CSqliteConnection(const std::string& path, bool create, int busyMs);
    ~CSqliteConnection();
    CSqliteConnection(const CSqliteConnection&) = delete;
    CSqliteConnection& operator=(const CSqliteConnection&) = delete;

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mutex); }

    // Runs statements that return no rows (several, separated by ";").
    void exec(const std::string& sql);
    // The prepared statement of this text, reset and ready to bind.
    CSqliteStatement& statement(const std::string& sql);
    // A single-value query such as "PRAGMA user_version".
    std::int64_t integer(const std::string& sql);
    std::int64_t changes() const;
    // A checkpoint of the journal (SQLite's PASSIVE, RESTART or TRUNCATE mode); the journal's
    // frames after it.
    enum class ECheckpoint { passive, restart, truncate };
    int checkpoint(ECheckpoint mode);

private:
    sqlite3* m_db = nullptr;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::unique_ptr<CSqliteStatement>> m_statements;
};

}  // namespace pdulinkd

#endif
