#ifndef PDULINK_BENCH_KEEPALIVELOAD_H
#define PDULINK_BENCH_KEEPALIVELOAD_H

#include <chrono>
#include <cstdint>
#include <functional>

// Plain throughput: nClients threads, each with one kept-alive connection sending GET /healthz
// one after another for `duration`. whileRunning is called on the caller's thread halfway.
class CKeepAliveLoad {
public:
    // Answers per second over the duration (200s only).
    static double requestsPerSecond(std::uint16_t port, int nClients,
                                    std::chrono::milliseconds duration,
                                    const std::function<void()>& whileRunning);
};

#endif
