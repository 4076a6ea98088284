#ifndef PDULINKD_CONNECTION_LIMIT_H
#define PDULINKD_CONNECTION_LIMIT_H

namespace pdulinkd {

// How many devices are served at the same time: [devices] max_connections, held to what the
// process's open-file limit allows. The library holds PDULINK_MAX_CONNECTIONS to that limit
// less 64 descriptors for everything else (its documented rule) and falls back to its default
// of 6 for a larger count, so the daemon asks for no more than that, says so once in its log,
// and shows both numbers in /readyz and /metrics:
//   max_connections 1024, soft limit 1024 -> serving 960
//   max_connections 1024, soft limit 4096 -> serving 1024
struct SConnectionLimit {
    int configured = 0;
    long long openFileLimit = 0;  // the soft RLIMIT_NOFILE; 0 when unlimited
    int serving = 0;

    bool clamped() const { return serving < configured; }
    // The limit of this process now.
    static SConnectionLimit of(int configured);
    static constexpr int nDescriptorReserve = 64;
};

}  // namespace pdulinkd

#endif
