#ifndef PDULINK_BENCH_FRONTRUN_H
#define PDULINK_BENCH_FRONTRUN_H

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "LegitClient.h"

class CServerProcess;

// The sizes of one run, the same for every server.
struct SFrontSettings {
    int nIdle = 10000;
    int nStreams = 2000;
    int nSlow = 5000;
    int nSlowSources = 50;
    int nStalls = 512;
    int nSamples = 600;     // legitimate requests per measurement
    int nTlsSamples = 200;  // the same over TLS
    std::chrono::milliseconds pace{5};
    std::chrono::seconds hold{12};  // how long each attack lasts, so deadlines can show
    std::chrono::milliseconds load{3000};
    int nClients = 32;
    int nLoops = 2;
    std::chrono::milliseconds tick{500};
    int nMhdPoolKib = 8;
    std::string sCertFile;
    std::string sKeyFile;
};

// The figures of one server; counts are what held at the end of each phase.
struct SFrontFigures {
    std::string sFailure;  // why the run stopped, when it did
    // quiet
    std::size_t nThreadsQuiet = 0;
    CLegitClient::SRun quiet;  // before (a) and again before (b)
    // (c)
    double dRequestsPerSecond = 0;
    std::size_t nThreadsLoad = 0;
    // (a)
    int nIdleHeld = 0;
    int nStreamsHeld = 0;
    double dRssPerIdle = 0;    // bytes
    double dRssPerStream = 0;  // bytes
    std::size_t nThreadsIdle = 0;
    std::size_t nThreadsStreams = 0;
    double dLinesOnTime = 0;  // lines received / lines due to the streams held
    CLegitClient::SRun held;
    double dBackAfterHeld = 0;  // s from closing everything to the next answer; -1 never
    // (b)
    int nSlowHeld = 0;
    std::uint64_t nSlowClosed = 0;
    std::size_t nThreadsSlow = 0;
    CLegitClient::SRun slow;
    double dBackAfterSlow = 0;
    // (d)
    bool bTls = false;
    CLegitClient::SRun tlsQuiet;
    CLegitClient::SRun tlsStalled;
    CLegitClient::SRun plainStalled;
    int nStallsHeld = 0;
    std::uint64_t nStallsClosed = 0;
    std::size_t nThreadsStalled = 0;
};

// Runs one server (by its catalogue name) through every phase in a process of its own:
//   quiet -> (c) throughput -> (a) idle + streams -> quiet -> (b) slowloris -> (d) TLS stalls
class CFrontRun {
public:
    CFrontRun(const SFrontSettings& settings, SSL_CTX* clientTls)
        : m_settings(settings), m_pClientTls(clientTls)
    {
    }

    SFrontFigures run(const std::string& name) const;

private:
    CLegitClient::SRun measure(const CServerProcess& server, bool bTls, int nSamples) const;
    void throughput(const CServerProcess& server, SFrontFigures& figures) const;
    void holdIdleAndStreams(const CServerProcess& server, SFrontFigures& figures) const;
    void slowloris(const CServerProcess& server, SFrontFigures& figures) const;
    void stallHandshakes(const CServerProcess& server, SFrontFigures& figures) const;
    // Seconds until the server answers again (at most 20 s); -1 when it did not.
    double backAfter(const CServerProcess& server) const;

    const SFrontSettings m_settings;
    SSL_CTX* m_pClientTls;
};

#endif
