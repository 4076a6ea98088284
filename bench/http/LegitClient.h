#ifndef PDULINK_BENCH_LEGITCLIENT_H
#define PDULINK_BENCH_LEGITCLIENT_H

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>

#include "LatencyStats.h"

// The operator the attacks must not shut out: GET /healthz on a new connection each time (as
// curl or a monitoring probe does, and as a client that arrives during an attack must), from
// the connect to the whole answer, at one request per pace. A request not answered within
// kTimeout counts as kTimeout; after kGiveUp of those in a row the run ends early, so that a
// server that no longer answers costs seconds, not minutes.
class CLegitClient {
public:
    struct SRun {
        CLatencyStats latency;
        int nAsked = 0;
        int nAnswered = 0;
    };

    static constexpr std::chrono::seconds kTimeout{2};
    static constexpr int kGiveUp = 3;

    // tls: a client context, or null for plain HTTP.
    static SRun measure(std::uint16_t port, SSL_CTX* tls, int nSamples,
                        std::chrono::milliseconds pace);
    static bool answers(std::uint16_t port, SSL_CTX* tls);
};

#endif
