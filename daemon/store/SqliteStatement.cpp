/*
 * Wraps one prepared statement in a cycle of reset, bind, step and column reads. The binds return
 * the statement so that calls can be chained up to run(). Error texts belong to the connection,
 * not the statement, so they are copied before another call on it can replace them.
 */
#include "SqliteStatement.h"

#include <sqlite3.h>

#include "StoreError.h"

namespace pdulinkd {

CSqliteStatement::CSqliteStatement(sqlite3* db, const std::string& sql) : m_db(db)
{
    // The persistent flag tells SQLite that the statement will be kept and reused. Only the first
    // statement in the text is compiled, so text with several belongs in
    // CSqliteConnection::exec().
    int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr);
    if (rc != SQLITE_OK) throw CStoreError(sqlite3_errmsg(db) + std::string(" in: ") + sql);
}

CSqliteStatement::~CSqliteStatement()
{
    sqlite3_finalize(m_statement);
}

void CSqliteStatement::check(int rc) const
{
    if (rc != SQLITE_OK) throw CStoreError(sqlite3_errmsg(m_db));
}

CSqliteStatement& CSqliteStatement::reset()
{
    // The result is ignored because sqlite3_reset only repeats the error of the last run, which
    // step() has already thrown. It leaves bindings in place, hence the second call; a parameter
    // not bound afterwards is NULL.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    return *this;
}

CSqliteStatement& CSqliteStatement::bind(int index, std::int64_t value)
{
    check(sqlite3_bind_int64(m_statement, index, value));
    return *this;
}

CSqliteStatement& CSqliteStatement::bind(int index, double value)
{
    check(sqlite3_bind_double(m_statement, index, value));
    return *this;
}

CSqliteStatement& CSqliteStatement::bind(int index, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may be gone before
    // step(). The explicit size keeps embedded zero bytes.
    check(sqlite3_bind_text(m_statement, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
}

CSqliteStatement& CSqliteStatement::bindBlob(int index, const void* data, std::size_t size)
{
    // A null data pointer binds SQL NULL, not an empty blob.
    check(sqlite3_bind_blob(m_statement, index, data, static_cast<int>(size), SQLITE_TRANSIENT));
    return *this;
}

CSqliteStatement& CSqliteStatement::bindNull(int index)
{
    check(sqlite3_bind_null(m_statement, index));
    return *this;
}

bool CSqliteStatement::step()
{
    int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string message = sqlite3_errmsg(m_db);
    // Ends the failed run, so that the statement does not stay active on the connection until its
    // next use.
    sqlite3_reset(m_statement);
    throw CStoreError(message);
}

void CSqliteStatement::run()
{
    while (step()) {
    }
}

// Tells NULL from real values: integer() and real() read NULL as 0, text() and blob() as an empty
// string.
bool CSqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

std::int64_t CSqliteStatement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double CSqliteStatement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

std::string CSqliteStatement::text(int column) const
{
    // The text is fetched before its size, since fetching may convert the value and change its
    // byte count. It is copied because the pointer lasts only until the next step, reset or
    // conversion.
    const unsigned char* text = sqlite3_column_text(m_statement, column);
    int size = sqlite3_column_bytes(m_statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
                : std::string();
}

std::string CSqliteStatement::blob(int column) const
{
    const void* data = sqlite3_column_blob(m_statement, column);
    int size = sqlite3_column_bytes(m_statement, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string();
}

}  // namespace pdulinkd
