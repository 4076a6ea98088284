// The HTTP front: which library pdulinkd's connections should move to. Every server of
// CCandidateCatalogue serves the same two routes in a process of its own while this process,
// as its clients, holds idle connections and streams, runs a slowloris and stalls TLS
// handshakes, and times a legitimate client throughout; the raw epoll server is the floor.
#include <openssl/ssl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "BenchOptions.h"
#include "CandidateCatalogue.h"
#include "FrontReport.h"
#include "FrontRun.h"
#include "ProcessStats.h"
#include "ServerProcess.h"
#include "TestCertificate.h"

namespace {
// Descriptors the driver keeps for itself beside one per connection it holds.
constexpr int nReservedFds = 128;

// The child's side of the benchmark: builds one candidate, reports its ports and then only keeps
// the process alive while the server's threads work. Returns 2 for a name the catalogue does not
// know.
int serve(const CBenchOptions& options)
{
    CProcessStats::raiseOpenFileLimit();
    const SCandidateInfo* info = CCandidateCatalogue::find(options.text("serve", ""));
    if (!info) {
        std::cerr << "bench_http: no server " << options.text("serve", "") << " in this build\n";
        return 2;
    }
    http_bench::SServeSettings settings;
    settings.nLoops = static_cast<int>(options.number("loops", 2));
    settings.tick = std::chrono::milliseconds(options.number("tick-ms", 500));
    // The option is in KiB and the setting in bytes: 8 becomes 8192.
    settings.nConnectionMemory = static_cast<std::size_t>(options.number("mhd-pool-kib", 8)) * 1024;
    settings.sCertFile = options.text("cert", "");
    settings.sKeyFile = options.text("key", "");
    std::unique_ptr<CHttpCandidate> server = info->create(settings);
    // The driver blocks until it reads this line, so std::endl matters: without the flush the text
    // could stay in the pipe's buffer. It is printed after create, when the ports are known.
    std::cout << CServerProcess::readyLine(server->port(), server->tlsPort()) << std::endl;
    // Serves until the driver closes this process's standard input.
    char byte;
    // Bytes that arrive are ignored; read returns 0 at end of input, or a negative value on an
    // error, and either ends the loop. Returning then destroys the server.
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}

// Takes the first field of the file, the one-minute average, as text; the result is empty if it
// cannot be read.
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// Gives the range as "low-high", or "0-0" when the file cannot be read.
std::string portRange()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    in >> low >> high;
    return std::to_string(low) + "-" + std::to_string(high);
}

SFrontSettings settingsFrom(const CBenchOptions& options)
{
    SFrontSettings s;
    // Where the fallback is the field itself, an option that is not given leaves the default of
    // SFrontSettings in place.
    auto number = [&](const char* name, int fallback) {
        return static_cast<int>(options.number(name, fallback));
    };
    s.nIdle = number("idle", s.nIdle);
    s.nStreams = number("streams", s.nStreams);
    s.nSlow = number("slow", s.nSlow);
    // Kept within 1 to 50, so there is at least one source address whatever the command line says.
    s.nSlowSources = std::clamp(number("slow-sources", s.nSlowSources), 1, 50);
    s.nStalls = number("stalls", s.nStalls);
    s.nSamples = number("samples", s.nSamples);
    s.nTlsSamples = number("tls-samples", s.nTlsSamples);
    s.pace = std::chrono::milliseconds(number("pace-ms", 5));
    s.hold = std::chrono::seconds(number("attack-s", 12));
    s.load = std::chrono::milliseconds(number("load-ms", 3000));
    s.nClients = number("clients", s.nClients);
    s.nLoops = number("loops", s.nLoops);
    s.tick = std::chrono::milliseconds(number("tick-ms", 500));
    s.nMhdPoolKib = number("mhd-pool-kib", s.nMhdPoolKib);
    return s;
}

// Fits the connection counts into the open-file limit, scaling idle and streams alike; says so.
void fitFileLimit(SFrontSettings& s, std::vector<std::string>& notes)
{
    // The call raises the limit as well as returning it, so it has to come before the connections
    // are opened.
    const std::size_t files = CProcessStats::raiseOpenFileLimit();
    const int room = static_cast<int>(files) - nReservedFds;
    notes.push_back("open-file limit " + std::to_string(files) + " (soft raised to hard) in the "
                    "driver and in each server; local port range " + portRange() +
                    " for each source address and server port: together they bound the "
                    "connection counts");
    if (s.nIdle + s.nStreams > room) {
        // With room for 10000 and 10000 idle + 2000 streams asked for, the scale is 0.833, which
        // gives 8333 and 1666. Truncation keeps the sum, here 9999, within the room.
        const double scale = static_cast<double>(room) / (s.nIdle + s.nStreams);
        notes.push_back("asked for " + std::to_string(s.nIdle) + " idle + " +
                        std::to_string(s.nStreams) + " streams; the open-file limit allows " +
                        std::to_string(room) + " in all");
        s.nIdle = static_cast<int>(s.nIdle * scale);
        s.nStreams = static_cast<int>(s.nStreams * scale);
    }
    // The slow connections are capped against the whole room by themselves, not scaled with the
    // other two counts.
    s.nSlow = std::min(s.nSlow, room);
}

// Without the option, the list is every server built in; otherwise it is split at the commas, in
// the order given. Names are not checked here: drive looks each one up.
std::vector<std::string> names(const CBenchOptions& options)
{
    std::vector<std::string> all;
    if (!options.has("candidates")) {
        for (const SCandidateInfo& info : CCandidateCatalogue::built()) all.push_back(info.sName);
        return all;
    }
    std::stringstream in(options.text("candidates", ""));
    for (std::string name; std::getline(in, name, ',');) all.push_back(name);
    return all;
}

// Runs the chosen candidates one after another and prints a single report at the end. Notes gather
// along the way, so that skipped servers, reduced counts and unknown names show up beside the
// figures.
int drive(const CBenchOptions& options)
{
    SFrontSettings settings = settingsFrom(options);
    std::vector<std::string> notes = CCandidateCatalogue::skipped();
    for (std::string& note : notes) note = "skipped " + note;
    fitFileLimit(settings, notes);
    // Must live until the last run is over: its destructor deletes the files that the settings
    // name.
    CTestCertificate certificate;
    settings.sCertFile = certificate.certFile();
    settings.sKeyFile = certificate.keyFile();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> clientTls(SSL_CTX_new(TLS_client_method()),
                                                                &SSL_CTX_free);
    // The servers use a self-signed certificate, which default verification would reject.
    SSL_CTX_set_verify(clientTls.get(), SSL_VERIFY_NONE, nullptr);
    const CFrontRun run(settings, clientTls.get());
    // Read before the first candidate starts, so that the report can set it against the load after
    // the last one.
    const std::string loadBefore = loadAverage();
    std::vector<CFrontReport::Result> results;
    for (const std::string& name : names(options)) {
        const SCandidateInfo* info = CCandidateCatalogue::find(name);
        if (!info) {
            // An unknown name costs a note, not the whole run.
            notes.push_back("no server named " + name + " in this build");
            continue;
        }
        std::cerr << "bench_http: " << info->sLabel << "\n";
        SFrontFigures figures;
        try {
            figures = run.run(name);
        } catch (const std::exception& e) {
            // A candidate that throws still gets its row, with the reason in sFailure, and the
            // next one is run as usual.
            figures.sFailure = e.what();
        }
        results.emplace_back(info, std::move(figures));
    }
    notes.push_back("load average (1 min) " + loadBefore + " at the start, " + loadAverage() +
                    " at the end, on " + std::to_string(std::thread::hardware_concurrency()) +
                    " cores: the client, the attacks and the server share the machine");
    // The vectors are moved into the report, so nothing may be added to them after this point.
    CFrontReport(settings, std::move(results), std::move(notes)).print();
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    // A client that leaves mid-answer must cost a write error, not the process.
    ::signal(SIGPIPE, SIG_IGN);
    CBenchOptions options(
        argc, argv,
        {{"candidates", "servers to run, comma-separated (default: every one built)"},
         {"idle", "idle keep-alive connections held in (a) (10000)"},
         {"streams", "streams held beside them in (a) (2000)"},
         {"slow", "slowloris connections in (b) (5000)"},
         {"slow-sources", "source addresses of the slowloris, 127.0.0.2 on (50)"},
         {"stalls", "stalled TLS handshakes in (d) (512)"},
         {"samples", "legitimate requests per measurement (600)"},
         {"tls-samples", "legitimate TLS requests per measurement (200)"},
         {"pace-ms", "between two legitimate requests (5)"},
         {"attack-s", "how long each attack lasts (12)"},
         {"load-ms", "the throughput run (3000)"},
         {"clients", "kept-alive clients of the throughput run (32)"},
         {"loops", "event-loop threads of each server (2)"},
         {"tick-ms", "between two lines of a stream (500)"},
         {"mhd-pool-kib", "libmicrohttpd's memory per connection, KiB (8; the library's default 32)"},
         {"serve", "run this server alone (the driver starts these itself)"},
         {"cert", "with --serve: PEM certificate"},
         {"key", "with --serve: PEM key"}});
    try {
        // The same binary plays both parts: with --serve it is one server, without it the driver
        // that starts such servers. An exception from either ends the process with status 1.
        return options.has("serve") ? serve(options) : drive(options);
    } catch (const std::exception& e) {
        std::cerr << "bench_http: " << e.what() << "\n";
        return 1;
    }
}
