#ifndef PDULINKD_SQLITE_STATEMENT_H
#define PDULINKD_SQLITE_STATEMENT_H

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace pdulinkd {

// One prepared statement of one connection, kept by the connection and reused: bind from 1,
// step until it returns false, read columns from 0. Used by one thread at a time, with its
// connection's lock held; every failure throws CStoreError.
class CSqliteStatement {
public:
    CSqliteStatement(sqlite3* db, const std::string& sql);
    ~CSqliteStatement();
    CSqliteStatement(const CSqliteStatement&) = delete;
    CSqliteStatement& operator=(const CSqliteStatement&) = delete;

    // Ready for a new run: the last run's rows and bindings are gone.
    CSqliteStatement& reset();
    CSqliteStatement& bind(int index, std::int64_t value);
    CSqliteStatement& bind(int index, double value);
    CSqliteStatement& bind(int index, const std::string& value);
    CSqliteStatement& bindBlob(int index, const void* data, std::size_t size);
    CSqliteStatement& bindNull(int index);
    // True with a row to read, false once done.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;

private:
    void check(int rc) const;

    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

}  // namespace pdulinkd

#endif
