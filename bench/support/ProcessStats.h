#ifndef PDULINK_BENCH_PROCESSSTATS_H
#define PDULINK_BENCH_PROCESSSTATS_H

#include <cstddef>

// Figures of this process that the scale benchmark reports.
class CProcessStats {
public:
    // Raises the soft limit of open files to the hard limit; returns the limit now in force.
    static std::size_t raiseOpenFileLimit();
    // Resident set size in bytes (VmRSS).
    static std::size_t residentBytes();
    // Threads of this process.
    static std::size_t threadCount();
};

#endif
