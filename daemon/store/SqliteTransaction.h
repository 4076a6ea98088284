#ifndef PDULINKD_SQLITE_TRANSACTION_H
#define PDULINKD_SQLITE_TRANSACTION_H

namespace pdulinkd {

class CSqliteConnection;

// BEGIN IMMEDIATE on construction, COMMIT on commit(), ROLLBACK when it goes away without.
// Made with the connection's lock held, and gone before it is released.
class CSqliteTransaction {
public:
    explicit CSqliteTransaction(CSqliteConnection& connection);
    ~CSqliteTransaction();
    CSqliteTransaction(const CSqliteTransaction&) = delete;
    CSqliteTransaction& operator=(const CSqliteTransaction&) = delete;

    void commit();

private:
    CSqliteConnection& m_connection;
    bool m_bDone = false;
};

}  // namespace pdulinkd

#endif
