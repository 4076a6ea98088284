#ifndef PDULINK_BENCH_STATEPREFILL_H
#define PDULINK_BENCH_STATEPREFILL_H

#include <cstdint>
#include <string>

// A state database as a node leaves it after a day of work, written through the daemon's own
// store classes: telemetry history for `devices` devices over `hours` at one report each
// `intervalS`, then `auditRecords` audit records and `pendingJobs` delayed switches due in an
// hour. Says how large the file was with the history alone.
class CStatePrefill {
public:
    struct SSizes {
        std::uint64_t historyBytes = 0;  // the file with the history alone, after a checkpoint
        std::uint64_t allBytes = 0;      // and with the audit and the jobs
        std::uint64_t points = 0;
    };

    static SSizes fill(const std::string& path, int devices, double hours, double intervalS,
                       int auditRecords, int pendingJobs);
};

#endif
