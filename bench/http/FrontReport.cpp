#include "FrontReport.h"

#include "ConnectionSwarm.h"
#include "ResultTable.h"

namespace {
std::string ms(const CLegitClient::SRun& run, double p)
{
    return CResultTable::number(run.latency.percentileUs(p) / 1000.0, 2);
}

std::string answered(const CLegitClient::SRun& run)
{
    return std::to_string(run.nAnswered) + "/" + std::to_string(run.nAsked);
}

std::string kib(double bytes) { return CResultTable::number(bytes / 1024.0, 1); }

std::string backAfter(double s) { return s < 0 ? "not in 20 s" : CResultTable::number(s, 2); }

double p99(const CLegitClient::SRun& run) { return run.latency.percentileUs(99); }

std::string slash(const std::string& a, const std::string& b) { return a + " / " + b; }
}  // namespace

void CFrontReport::print() const
{
    printServers();
    printThroughput();
    printHeld();
    printSlowloris();
    printTls();
    printRatios();
}

const SFrontFigures* CFrontReport::floor() const
{
    for (const Result& result : m_vResults)
        if (result.first->sName == "raw" && result.second.sFailure.empty()) return &result.second;
    return nullptr;
}

void CFrontReport::printServers() const
{
    CResultTable table("HTTP front: the servers (N = " + std::to_string(m_settings.nLoops) +
                           " loop threads)",
                       {"server", "threads", "TLS", "per-connection deadlines"});
    for (const auto& [info, figures] : m_vResults)
        table.addRow({info->sLabel, info->sThreads, info->sTls, info->sDeadlines});
    for (const auto& [info, figures] : m_vResults)
        if (!figures.sFailure.empty()) table.addNote(info->sLabel + " did not run: " + figures.sFailure);
    for (const std::string& note : m_vNotes) table.addNote(note);
    table.print();
}

void CFrontReport::printThroughput() const
{
    const SFrontFigures* raw = floor();
    CResultTable table("HTTP front (c): GET /healthz on " + std::to_string(m_settings.nClients) +
                           " kept-alive connections, " +
                           CResultTable::number(m_settings.load.count() / 1000.0, 1) + " s",
                       {"server", "requests/s", "/ raw floor", "server threads under load"});
    for (const auto& [info, f] : m_vResults) {
        if (!f.sFailure.empty()) continue;
        table.addRow({info->sLabel, CResultTable::number(f.dRequestsPerSecond, 0),
                      raw ? CResultTable::number(f.dRequestsPerSecond / raw->dRequestsPerSecond, 2)
                          : "-",
                      std::to_string(f.nThreadsLoad)});
    }
    table.addNote("the clients run in the driver, one thread each; a server that answers each "
                  "connection on a thread of its own runs on " +
                  std::to_string(m_settings.nClients) + " threads here, the event loops on " +
                  std::to_string(m_settings.nLoops) + ", so on a busy machine the first gets the "
                  "larger share of the cores");
    table.print();
}

void CFrontReport::printHeld() const
{
    CResultTable table(
        "HTTP front (a): " + std::to_string(m_settings.nIdle) + " idle keep-alive connections + " +
            std::to_string(m_settings.nStreams) + " streams held",
        {"server", "threads quiet / idle / +streams", "idle held", "streams held",
         "stream lines on time", "RSS per idle connection, KiB (target <= 8)",
         "RSS per stream, KiB", "/healthz p50, ms (quiet / held)", "p99, ms (quiet / held)",
         "p99 held / quiet", "answered", "answers again after, s"});
    for (const auto& [info, f] : m_vResults) {
        if (!f.sFailure.empty()) continue;
        table.addRow({info->sLabel,
                      std::to_string(f.nThreadsQuiet) + " / " + std::to_string(f.nThreadsIdle) +
                          " / " + std::to_string(f.nThreadsStreams),
                      std::to_string(f.nIdleHeld), std::to_string(f.nStreamsHeld),
                      CResultTable::number(f.dLinesOnTime, 2),
                      CResultTable::ratio(f.dRssPerIdle / 1024.0, 8.0), kib(f.dRssPerStream),
                      slash(ms(f.quiet, 50), ms(f.held, 50)), slash(ms(f.quiet, 99), ms(f.held, 99)),
                      CResultTable::ratio(p99(f.held) / p99(f.quiet), 2.0), answered(f.held),
                      backAfter(f.dBackAfterHeld)});
    }
    table.addNote("a legitimate client opens a new connection for each GET /healthz, one every " +
                  std::to_string(m_settings.pace.count()) + " ms; an answer missing after " +
                  std::to_string(CLegitClient::kTimeout.count()) + " s counts as " +
                  std::to_string(CLegitClient::kTimeout.count()) + " s, and " +
                  std::to_string(CLegitClient::kGiveUp) + " such in a row end the measurement");
    table.addNote("quiet: the same client alone, before (a) and again before (b); RSS per "
                  "connection is the server's resident growth over the connections held (socket "
                  "buffers are the kernel's and not in it)");
    table.addNote("stream lines on time: lines received / lines due (one per stream held every " +
                  std::to_string(m_settings.tick.count()) + " ms) while the client measured");
    table.print();
}

void CFrontReport::printSlowloris() const
{
    const std::string hold = std::to_string(m_settings.hold.count());
    CResultTable table("HTTP front (b): " + std::to_string(m_settings.nSlow) +
                           " slowloris connections from " + std::to_string(m_settings.nSlowSources) +
                           " sources, a header byte every " +
                           std::to_string(CConnectionSwarm::nSlowEvery.count()) + " s",
                       {"server", "held at the end", "closed by the server in " + hold + " s",
                        "threads", "/healthz p50, ms", "p99, ms", "p99 / quiet", "answered",
                        "answers again after, s"});
    for (const auto& [info, f] : m_vResults) {
        if (!f.sFailure.empty()) continue;
        table.addRow({info->sLabel, std::to_string(f.nSlowHeld), std::to_string(f.nSlowClosed),
                      std::to_string(f.nThreadsSlow), ms(f.slow, 50), ms(f.slow, 99),
                      CResultTable::ratio(p99(f.slow) / p99(f.quiet), 2.0), answered(f.slow),
                      backAfter(f.dBackAfterSlow)});
    }
    table.addNote("sources 127.0.0.2 and on; a connection the server closes is dialled again a "
                  "second later, as an attacker would");
    table.print();
}

void CFrontReport::printTls() const
{
    const std::string hold = std::to_string(m_settings.hold.count());
    CResultTable table("HTTP front (d): TLS, " + std::to_string(m_settings.nStalls) +
                           " stalled handshakes",
                       {"server", "TLS", "handshake + GET p50 / p99 quiet, ms",
                        "p99 with the stalls, ms", "TLS p99 stalled / quiet",
                        "plain /healthz p99 during the stalls / quiet", "answered (TLS, plain)",
                        "stalls held / closed by the server in " + hold + " s", "threads"});
    for (const auto& [info, f] : m_vResults) {
        if (!f.sFailure.empty()) continue;
        if (!f.bTls) {
            table.addRow({info->sLabel, "none", "-", "-", "-", "-", "-", "-", "-"});
            continue;
        }
        table.addRow({info->sLabel, info->sTls, slash(ms(f.tlsQuiet, 50), ms(f.tlsQuiet, 99)),
                      ms(f.tlsStalled, 99),
                      CResultTable::ratio(p99(f.tlsStalled) / p99(f.tlsQuiet), 2.0),
                      CResultTable::ratio(p99(f.plainStalled) / p99(f.quiet), 2.0),
                      answered(f.tlsStalled) + ", " + answered(f.plainStalled),
                      std::to_string(f.nStallsHeld) + " / " + std::to_string(f.nStallsClosed),
                      std::to_string(f.nThreadsStalled)});
    }
    table.addNote("a stall sends the 5-byte header of a handshake record announcing 512 bytes, "
                  "then nothing; all from 127.0.0.102, dialled again a second after a close");
    table.print();
}

void CFrontReport::printRatios() const
{
    const SFrontFigures* raw = floor();
    if (!raw) return;
    CResultTable table("HTTP front: ratios to the raw floor (1.00 = the floor)",
                       {"server", "RSS per idle connection", "p99 with idle + streams held",
                        "p99 under slowloris", "requests/s"});
    auto ratio = [](double value, double base) {
        return base > 0 ? CResultTable::number(value / base, 2) : std::string("-");
    };
    for (const auto& [info, f] : m_vResults) {
        if (!f.sFailure.empty()) continue;
        table.addRow({info->sLabel, ratio(f.dRssPerIdle, raw->dRssPerIdle),
                      ratio(p99(f.held), p99(raw->held)), ratio(p99(f.slow), p99(raw->slow)),
                      ratio(f.dRequestsPerSecond, raw->dRequestsPerSecond)});
    }
    table.print();
}
