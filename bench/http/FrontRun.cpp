#include "FrontRun.h"

#include <algorithm>
#include <thread>

#include "ConnectionSwarm.h"
#include "KeepAliveLoad.h"
#include "ServerProcess.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A swarm that holds no more connections for this long has met the server's limit.
constexpr milliseconds stall(3000);
constexpr milliseconds dialLimit(60000);

// 127.0.0.<first> .. 127.0.0.<first + n - 1>.
std::vector<std::string> sources(int first, int n)
{
    std::vector<std::string> all;
    for (int i = 0; i < n; ++i) all.push_back("127.0.0." + std::to_string(first + i));
    return all;
}

double perConnection(std::size_t before, std::size_t after, int n)
{
    return n > 0 && after > before ? static_cast<double>(after - before) / n : 0;
}

void merge(CLegitClient::SRun& into, const CLegitClient::SRun& from)
{
    into.latency.merge(from.latency);
    into.nAsked += from.nAsked;
    into.nAnswered += from.nAnswered;
}
}  // namespace

SFrontFigures CFrontRun::run(const std::string& name) const
{
    SFrontFigures figures;
    std::vector<std::string> args = {"--serve=" + name,
                                     "--loops=" + std::to_string(m_settings.nLoops),
                                     "--tick-ms=" + std::to_string(m_settings.tick.count()),
                                     "--mhd-pool-kib=" + std::to_string(m_settings.nMhdPoolKib)};
    if (!m_settings.sCertFile.empty()) {
        args.push_back("--cert=" + m_settings.sCertFile);
        args.push_back("--key=" + m_settings.sKeyFile);
    }
    CServerProcess server(args);
    measure(server, false, 50);  // warm up
    figures.nThreadsQuiet = server.threadCount();
    figures.quiet = measure(server, false, m_settings.nSamples);
    throughput(server, figures);
    holdIdleAndStreams(server, figures);
    figures.dBackAfterHeld = backAfter(server);
    merge(figures.quiet, measure(server, false, m_settings.nSamples));
    slowloris(server, figures);
    figures.dBackAfterSlow = backAfter(server);
    if (server.tlsPort() != 0) stallHandshakes(server, figures);
    return figures;
}

CLegitClient::SRun CFrontRun::measure(const CServerProcess& server, bool bTls, int nSamples) const
{
    return CLegitClient::measure(bTls ? server.tlsPort() : server.port(),
                                 bTls ? m_pClientTls : nullptr, nSamples, m_settings.pace);
}

void CFrontRun::throughput(const CServerProcess& server, SFrontFigures& figures) const
{
    figures.dRequestsPerSecond = CKeepAliveLoad::requestsPerSecond(
        server.port(), m_settings.nClients, m_settings.load,
        [&] { figures.nThreadsLoad = server.threadCount(); });
}

void CFrontRun::holdIdleAndStreams(const CServerProcess& server, SFrontFigures& figures) const
{
    // Idle clients and streams come from 127.0.0.52 on, apart from the attacks' sources.
    const std::size_t rssBefore = server.residentBytes();
    CConnectionSwarm idle(server.port(), CConnectionSwarm::EKind::idle, m_settings.nIdle,
                          sources(52, 50));
    idle.waitHeld(stall, dialLimit);
    std::this_thread::sleep_for(milliseconds(500));
    const std::size_t rssIdle = server.residentBytes();
    figures.dRssPerIdle = perConnection(rssBefore, rssIdle, idle.held());
    figures.nThreadsIdle = server.threadCount();
    CConnectionSwarm streams(server.port(), CConnectionSwarm::EKind::stream, m_settings.nStreams,
                             sources(52, 50));
    streams.waitHeld(stall, dialLimit);
    std::this_thread::sleep_for(milliseconds(500));
    figures.dRssPerStream = perConnection(rssIdle, server.residentBytes(), streams.held());
    figures.nThreadsStreams = server.threadCount();
    const std::uint64_t linesBefore = streams.lines();
    const auto start = Clock::now();
    figures.held = measure(server, false, m_settings.nSamples);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    figures.nIdleHeld = idle.held();
    figures.nStreamsHeld = streams.held();
    const double due = figures.nStreamsHeld * elapsed * 1000.0 /
                       static_cast<double>(m_settings.tick.count());
    figures.dLinesOnTime = due > 0 ? static_cast<double>(streams.lines() - linesBefore) / due : 0;
}

void CFrontRun::slowloris(const CServerProcess& server, SFrontFigures& figures) const
{
    const auto start = Clock::now();
    CConnectionSwarm slow(server.port(), CConnectionSwarm::EKind::slow, m_settings.nSlow,
                          sources(2, m_settings.nSlowSources));
    slow.waitHeld(stall, dialLimit);
    // Every connection has sent its first trickled byte before the client comes.
    std::this_thread::sleep_for(CConnectionSwarm::nSlowEvery + milliseconds(500));
    figures.slow = measure(server, false, m_settings.nSamples);
    figures.nThreadsSlow = server.threadCount();
    std::this_thread::sleep_until(start + m_settings.hold);
    figures.nSlowHeld = slow.held();
    figures.nSlowClosed = slow.closedByServer();
}

void CFrontRun::stallHandshakes(const CServerProcess& server, SFrontFigures& figures) const
{
    figures.bTls = true;
    measure(server, true, 20);  // warm up
    figures.tlsQuiet = measure(server, true, m_settings.nTlsSamples);
    const auto start = Clock::now();
    CConnectionSwarm stalls(server.tlsPort(), CConnectionSwarm::EKind::tls_stall,
                            m_settings.nStalls, sources(102, 1));
    stalls.waitHeld(stall, dialLimit);
    std::this_thread::sleep_for(milliseconds(500));
    figures.tlsStalled = measure(server, true, m_settings.nTlsSamples);
    figures.plainStalled = measure(server, false, m_settings.nTlsSamples);
    figures.nThreadsStalled = server.threadCount();
    std::this_thread::sleep_until(start + m_settings.hold);
    figures.nStallsHeld = stalls.held();
    figures.nStallsClosed = stalls.closedByServer();
}

double CFrontRun::backAfter(const CServerProcess& server) const
{
    const auto start = Clock::now();
    while (Clock::now() - start < seconds(20)) {
        if (CLegitClient::answers(server.port(), nullptr))
            return std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(milliseconds(50));
    }
    return -1;
}
