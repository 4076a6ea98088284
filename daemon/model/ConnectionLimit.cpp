/*
 * Holds the configured device count to the process's soft open-file limit less a reserve for other
 * descriptors.
 */
#include "ConnectionLimit.h"

#include <sys/resource.h>

#include <algorithm>

namespace pdulinkd {

SConnectionLimit SConnectionLimit::of(int configured)
{
    SConnectionLimit limit;
    limit.configured = configured;
    limit.serving = configured;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return limit;
    limit.openFileLimit = static_cast<long long>(files.rlim_cur);
    // A limit of 50 gives -14, which the floor raises to 1.
    long long allowed = std::max<long long>(1, limit.openFileLimit - nDescriptorReserve);
    limit.serving = static_cast<int>(std::min<long long>(configured, allowed));
    return limit;
}

}  // namespace pdulinkd
