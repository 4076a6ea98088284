#include "SqliteTransaction.h"

#include "SqliteConnection.h"

namespace pdulinkd {

CSqliteTransaction::CSqliteTransaction(CSqliteConnection& connection) : m_connection(connection)
{
    m_connection.statement("BEGIN IMMEDIATE").run();
}

CSqliteTransaction::~CSqliteTransaction()
{
    if (m_bDone) return;
    try {
        m_connection.statement("ROLLBACK").run();
    } catch (const std::exception&) {
        // SQLite rolls back by itself after some errors; there is nothing left to undo then.
    }
}

void CSqliteTransaction::commit()
{
    m_connection.statement("COMMIT").run();
    m_bDone = true;
}

}  // namespace pdulinkd
