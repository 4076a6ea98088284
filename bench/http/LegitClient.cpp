#include "LegitClient.h"

#include <thread>

#include "HttpConnection.h"

bool CLegitClient::answers(std::uint16_t port, SSL_CTX* tls)
{
    const auto deadline = CHttpConnection::Clock::now() + kTimeout;
    CHttpConnection connection(tls);
    return connection.open(port, deadline) && connection.get("/healthz", deadline) == 200;
}

CLegitClient::SRun CLegitClient::measure(std::uint16_t port, SSL_CTX* tls, int nSamples,
                                         std::chrono::milliseconds pace)
{
    SRun run;
    int nMissed = 0;
    for (int i = 0; i < nSamples && nMissed < kGiveUp; ++i) {
        const auto start = CHttpConnection::Clock::now();
        const bool bAnswered = answers(port, tls);
        run.latency.add(bAnswered ? CHttpConnection::Clock::now() - start
                                  : std::chrono::steady_clock::duration(kTimeout));
        ++run.nAsked;
        run.nAnswered += bAnswered ? 1 : 0;
        nMissed = bAnswered ? 0 : nMissed + 1;
        std::this_thread::sleep_until(start + pace);
    }
    return run;
}
