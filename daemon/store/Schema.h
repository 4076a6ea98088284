#ifndef PDULINKD_SCHEMA_H
#define PDULINKD_SCHEMA_H

#include <string>
#include <vector>

namespace pdulinkd {

class CSqliteConnection;

// The state database's tables, as migrations applied in order. A migration is never edited
// once released: a change is a new one at the end. The file's PRAGMA user_version is the last
// one applied, and the table migrations lists each with when it was applied, so a file tells
// which pdulinkd made it:
//   1  audit, jobs and their steps, idempotency keys, devices, warnings, history, outlets
//   2  jobs.reason: why a job failed ("missed" when a restart came too late for a step)
class CSchema {
public:
    struct SMigration {
        int version;
        const char* description;
        const char* sql;
    };

    static const std::vector<SMigration>& migrations();
    static int latest() { return static_cast<int>(migrations().size()); }
    // Applies the migrations after the file's version up to `upTo` (latest() when 0), each in
    // its own transaction; throws CStoreError for a file newer than this code. Called with
    // the connection's lock held.
    static void migrate(CSqliteConnection& connection, int upTo = 0);
};

}  // namespace pdulinkd

#endif
