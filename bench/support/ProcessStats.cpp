/*
 * Reads this process's limits, memory and threads from the system, using getrlimit and the proc
 * file system.
 */
#include "ProcessStats.h"

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

std::size_t CProcessStats::raiseOpenFileLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges. The limit is
        // read again afterwards, so the result is what the system really granted.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t CProcessStats::residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::size_t kib = 0;
            status >> kib;
            // The kernel gives this figure in units of 1024 bytes: 2048 becomes 2097152.
            return kib * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

std::size_t CProcessStats::threadCount()
{
    std::size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}
