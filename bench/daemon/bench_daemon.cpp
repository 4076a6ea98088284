// pdulinkd under load, each figure judged against a baseline taken in the same run: the
// switch latency over HTTP against the library's own, throughput with 100 devices and 32
// clients, /metrics and its effect on switching with 10,000 devices, SSE fan-out, memory per
// device, and what the state database costs: switching with it against without, and a
// restart on a day's worth of it. Prints Markdown tables; asserts nothing.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include "BenchDevice.h"
#include "BenchOptions.h"
#include "BenchService.h"
#include "DaemonUnderTest.h"
#include "HttpClient.h"
#include "LatencyStats.h"
#include "ResultTable.h"
#include "Spawned.h"
#include "StatePrefill.h"
#include "pdulink.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string outletPath(const std::string& id, int outlet)
{
    return "/api/v1/devices/" + id + "/outlets/" + std::to_string(outlet) + "/power";
}

std::string stateBody(bool on)
{
    return on ? "{\"state\":\"on\"}" : "{\"state\":\"off\"}";
}

// Devices that answer at once, so the figures are the daemon's and the library's own.
std::vector<std::unique_ptr<CBenchDevice>> fastDevices(int port, const std::string& prefix, int n)
{
    std::vector<std::unique_ptr<CBenchDevice>> devices;
    for (int i = 1; i <= n; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "%s-%04d", prefix.c_str(), i);
        devices.push_back(std::make_unique<CBenchDevice>(static_cast<std::uint16_t>(port), id));
        devices.back()->start();
    }
    return devices;
}

// The library's own switch round trip, in this process, against one such device.
CLatencyStats librarySwitch(int samples)
{
    // Declared before the devices, so it is destroyed after them.
    CBenchService service;
    auto devices = fastDevices(service.port(), "base", 1);
    service.waitListed(1, std::chrono::seconds(15));
    CLatencyStats stats;
    // Selects the first outlet alone, the counterpart of outlet 1 in the HTTP requests this
    // baseline is compared with.
    int outlets[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < samples; ++i) {
        auto start = Clock::now();
        pdu_set_switch("base-0001", outlets, i % 2);
        stats.add(Clock::now() - start);
    }
    return stats;
}

// Times requests one after another on a connection the caller keeps open, so there is no queueing
// in the figures. With power set, the state alternates from request to request; without it, id is
// not used and the request is the plain /healthz one.
CLatencyStats httpLatency(CHttpClient& client, int samples, bool power, const std::string& id)
{
    CLatencyStats stats;
    for (int i = 0; i < samples; ++i) {
        auto start = Clock::now();
        if (power)
            client.post(outletPath(id, 1), stateBody(i % 2));
        else
            client.get("/healthz");
        stats.add(Clock::now() - start);
    }
    return stats;
}

// perSecond counts only answers with status 200, while latency holds every request, failed ones
// included.
struct SThroughput {
    double perSecond = 0;
    long failed = 0;
    CLatencyStats latency;
};

// `clients` threads, each on its own connection, switching the devices round robin.
SThroughput switchLoad(const CDaemonUnderTest& d, int clients, const std::vector<std::string>& ids,
                       double seconds)
{
    std::atomic<long> ok{0}, failed{0};
    std::mutex mutex;
    SThroughput result;
    std::vector<std::thread> threads;
    // The deadline is looked at before each request only, so one already under way is finished and
    // counted. The rate is still worked out over the nominal seconds.
    auto until = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            CHttpClient client(d.httpPort(), d.token());
            // Each thread collects its own samples and merges them once at the end, so the mutex
            // is never taken between timed requests.
            CLatencyStats local;
            // Client c takes the indexes c, c + clients, c + 2 * clients and so on, so no two
            // clients share one. With 32 clients, client 1 takes 1, 33, 65; index 33 among 100 ids
            // means the 34th device, outlet 1 + 33 % 8 = 2, state on.
            for (std::size_t i = static_cast<std::size_t>(c); Clock::now() < until; i += static_cast<std::size_t>(clients)) {
                auto start = Clock::now();
                int status = client.post(outletPath(ids[i % ids.size()], 1 + static_cast<int>(i % 8)),
                                         stateBody(i % 2));
                local.add(Clock::now() - start);
                (status == 200 ? ok : failed)++;
            }
            std::lock_guard<std::mutex> lock(mutex);
            result.latency.merge(local);
        });
    }
    // The counters and the merged latency are complete only once every thread has ended.
    for (auto& t : threads) t.join();
    result.perSecond = static_cast<double>(ok.load()) / seconds;
    result.failed = failed.load();
    return result;
}

// One SSE reader: checks the ids it gets are consecutive.
struct SReader {
    // Atomic because the phase adds these up while the reader threads may still be running. A last
    // of 0 means that no id has come yet.
    std::atomic<long> received{0};
    std::atomic<long> disorder{0};
    std::atomic<std::uint64_t> last{0};
};

void readEvents(const CDaemonUnderTest& d, SReader& r, std::atomic<bool>& stop,
                std::atomic<int>& ready)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(d.httpPort()));
    // A read gives up after a second of silence, so a reader whose stream has gone quiet still
    // ends and can be joined.
    session.setTimeout(Poco::Timespan(1, 0));
    Poco::Net::HTTPRequest request("GET", "/api/v1/events", Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Authorization", "Bearer " + d.token());
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    // Counted once the response headers are in. The phase sends no paced switch before all its
    // readers have got this far.
    ++ready;
    std::string line;
    try {
        while (!stop.load() && std::getline(in, line)) {
            // An event is counted by its id line alone; rfind with position 0 tests for a prefix,
            // and the other lines of the stream are passed over.
            if (line.rfind("id: ", 0) != 0) continue;
            std::uint64_t id = std::stoull(line.substr(4));
            std::uint64_t prev = r.last.exchange(id);
            // The first id is taken as it comes, since a stream may start anywhere. After that 7
            // then 8 is in order, while 7 then 10 adds one to disorder, not two: it counts breaks,
            // not missing events.
            if (prev != 0 && id != prev + 1) ++r.disorder;
            ++r.received;
        }
    } catch (const std::exception&) {
    }
}

void phaseLatency(CResultTable& table, int samples)
{
    // The baseline's service and device are gone when this returns, so they take no processor time
    // from the daemon measured next.
    CLatencyStats base = librarySwitch(samples);
    CDaemonUnderTest d(1024, 600);
    auto devices = fastDevices(d.devicePort(), "lat", 1);
    d.awaitConnected(1, 15);
    CHttpClient client(d.httpPort(), d.token());
    CLatencyStats health = httpLatency(client, samples, false, "");
    CLatencyStats power = httpLatency(client, samples, true, "lat-0001");
    // Compares a switch over HTTP with the sum of its two parts, an HTTP round trip and a library
    // switch. If those take 100 and 200 us and the whole takes 330 us, the ratio is 330 / 300 =
    // 1.1.
    double ratio = power.percentileUs(50) / (health.percentileUs(50) + base.percentileUs(50));
    table.addRow({"POST power p50 / (GET /healthz p50 + pdu_set_switch p50)",
                  CResultTable::number(power.percentileUs(50)) + " / (" +
                      CResultTable::number(health.percentileUs(50)) + " + " +
                      CResultTable::number(base.percentileUs(50)) + ") us",
                  CResultTable::ratio(ratio, 1.3)});
}

// Two measurements on one daemon and one set of devices. Full switching load runs first, while no
// event stream is open; only then do the subscribers connect and the paced switches start.
void phaseThroughputAndEvents(CResultTable& table, double seconds)
{
    CDaemonUnderTest d(1024, 600);
    auto devices = fastDevices(d.devicePort(), "dev", 100);
    d.awaitConnected(100, 30);
    std::vector<std::string> ids;
    for (int i = 1; i <= 100; ++i) {
        char id[16];
        // Has to give the same names as fastDevices() does for this prefix, because the requests
        // address the devices by them.
        std::snprintf(id, sizeof id, "dev-%04d", i);
        ids.push_back(id);
    }
    SThroughput load = switchLoad(d, 32, ids, seconds);
    table.addRow({"confirmed switches/s, 100 devices, 32 clients",
                  CResultTable::number(load.perSecond, 0) + "/s, " + std::to_string(load.failed) +
                      " failed, p50 " + CResultTable::number(load.latency.percentileUs(50)) + " us",
                  load.perSecond >= 20000 && load.failed == 0 ? "target >= 20000, none failed: met"
                                                              : "target >= 20000, none failed: missed"});

    // 100 subscribers; events come from switches paced at 1,000 per second.
    std::vector<SReader> readers(100);
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    // Each thread keeps a reference to its element, so the vector has its full size from the start
    // and must not grow while they run.
    for (auto& r : readers) threads.emplace_back([&] { readEvents(d, r, stop, ready); });
    while (ready.load() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Eight senders, each paced at 125 switches a second.
    std::atomic<long> sent{0};
    // The common time origin of all eight senders, taken only after every subscriber is ready.
    auto start = Clock::now();
    std::vector<std::thread> senders;
    for (int k = 0; k < 8; ++k) {
        senders.emplace_back([&, k] {
            CHttpClient client(d.httpPort(), d.token());
            for (long n = 0;; ++n) {
                // Each sender is due every 8 ms and sender k is shifted by k ms, so together they
                // make one switch per millisecond: sender 3 has its n = 2 due at 19 ms. Due times
                // are counted from start, so one slow answer doesn't push back the later ones.
                auto due = start + std::chrono::microseconds(n * 8000 + k * 1000);
                if (due - start > std::chrono::milliseconds(static_cast<long>(seconds * 1000))) break;
                std::this_thread::sleep_until(due);
                // Numbers the switches across all senders, so consecutive ones go to consecutive
                // devices: n = 2 and k = 3 give 19, the 20th device.
                std::size_t device = static_cast<std::size_t>(n * 8 + k) % ids.size();
                client.post(outletPath(ids[device], 2), stateBody(n % 2));
                ++sent;
            }
        });
    }
    for (auto& t : senders) t.join();
    // Taken before the pause below, which would otherwise lower the event rate.
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Gives events still on their way time to reach the readers before the counts are taken.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stop = true;
    // -1 stands for no reader seen yet, as 0 is a real count for a subscriber that got nothing.
    long fewest = -1, disorder = 0;
    for (auto& r : readers) {
        fewest = fewest < 0 ? r.received.load() : std::min(fewest, r.received.load());
        disorder += r.disorder.load();
    }
    for (auto& t : threads) t.join();
    // The target needs at least one event per switch at the slowest subscriber: with 3,000
    // switches sent, 2,999 events there are a miss even if no reader saw a break in the ids.
    table.addRow({"SSE: 100 subscribers, events from switches paced at 1,000/s",
                  CResultTable::number(static_cast<double>(fewest) / elapsed, 0) +
                      " events/s reached the slowest subscriber (" + std::to_string(fewest) +
                      " events, " + std::to_string(sent.load()) + " switches); gaps or reordering " +
                      std::to_string(disorder),
                  disorder == 0 && fewest >= sent.load() ? "none lost or reordered: met" : "missed"});
}

void phaseScale(CResultTable& table, int devices)
{
    CDaemonUnderTest d(10000, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The starting point for the memory per device, so it has to be read before addDevices().
    long idle = d.rssKiB();
    d.addDevices(devices, "big");
    bool all = d.awaitConnected(devices, 120);
    // Every device answers one telemetry poll, so /metrics carries its full size.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    long loaded = d.rssKiB();
    int connected = d.connected();
    // Divides by the devices really connected, so a partial connect doesn't make the figure look
    // smaller; growth from 20,000 to 320,000 KiB with 10,000 connected is 30 KiB each. The lower
    // bound of 1 avoids a division by zero.
    double perDevice = static_cast<double>(loaded - idle) / std::max(connected, 1);
    table.addRow({"RSS per device, " + std::to_string(devices) + " devices",
                  CResultTable::number(perDevice, 1) + " KiB (" + std::to_string(idle) + " -> " +
                      std::to_string(loaded) + " KiB, " + std::to_string(connected) +
                      " connected" + (all ? "" : ", not all in 120 s") + ")",
                  perDevice <= 40 ? "target <= 40 KiB: met" : "target <= 40 KiB: missed"});

    CHttpClient scraper(d.httpPort(), d.token());
    CLatencyStats scrape, firstByte;
    std::string body;
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        scraper.get("/metrics", &body);
        scrape.add(Clock::now() - start);
        firstByte.add(scraper.lastHeaderTime());
    }
    // Percentiles are in microseconds, hence the division for milliseconds and the limit of 50000
    // for 50 ms. The size shown is that of the last scrape.
    table.addRow({"/metrics p50, " + std::to_string(devices) + " devices",
                  CResultTable::number(scrape.percentileUs(50) / 1000, 1) + " ms (first byte " +
                      CResultTable::number(firstByte.percentileUs(50) / 1000, 1) + " ms), " +
                      std::to_string(body.size() / 1024) + " KiB",
                  scrape.percentileUs(50) <= 50000 ? "target < 50 ms: met" : "target < 50 ms: missed"});

    // As many ids as clients below, so the step in switchLoad() equals the list length and each
    // client stays on one device of its own.
    std::vector<std::string> ids = {"big0-0001", "big0-0002", "big0-0003", "big0-0004"};
    // The same load runs twice, first alone as the baseline and then beside a scraper that asks
    // again as soon as it has its answer.
    SThroughput quiet = switchLoad(d, 4, ids, 2);
    std::atomic<bool> stop{false};
    std::thread scraping([&] {
        CHttpClient c(d.httpPort(), d.token());
        std::string text;
        while (!stop.load()) c.get("/metrics", &text);
    });
    SThroughput busy = switchLoad(d, 4, ids, 2);
    stop = true;
    // The thread uses d, stop and its own connection to the daemon, so it has to end before this
    // function's locals go away.
    scraping.join();
    double ratio = busy.latency.percentileUs(99) / quiet.latency.percentileUs(99);
    table.addRow({"switch p99 while scraping / without",
                  CResultTable::number(busy.latency.percentileUs(99)) + " / " +
                      CResultTable::number(quiet.latency.percentileUs(99)) + " us",
                  CResultTable::ratio(ratio, 2.0)});
}

std::vector<std::string> deviceIds(const std::string& prefix, int n)
{
    std::vector<std::string> ids;
    for (int i = 1; i <= n; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "%s-%04d", prefix.c_str(), i);
        ids.push_back(id);
    }
    return ids;
}

// Two daemons side by side, one keeping its state in a database and one in memory only, with
// 100 devices each, measured in turns so that the machine's drift falls on both alike: the
// loads in alternating rounds, the latency request by request.
void phaseStateCost(CResultTable& table, int samples, double seconds)
{
    // Each daemon gets seconds / nRounds of load per round: 3 s make six turns of 0.5 s each.
    // Adding perSecond / nRounds every time leaves the mean rate over the rounds.
    constexpr int nRounds = 6;
    CDaemonUnderTest off(1024, 600, "");
    CDaemonUnderTest on(1024, 600, "state.db");
    // Both sets carry the same names, which works because each connects to its own daemon's port,
    // and lets one list of ids serve both.
    auto devicesOff = fastDevices(off.devicePort(), "dev", 100);
    auto devicesOn = fastDevices(on.devicePort(), "dev", 100);
    off.awaitConnected(100, 30);
    on.awaitConnected(100, 30);
    std::vector<std::string> ids = deviceIds("dev", 100);
    double switched[2] = {0, 0};
    long failed[2] = {0, 0};
    for (int round = 0; round < nRounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            // Index 0 is the daemon without a database and 1 the one with it, here and in the
            // clients and latency arrays below.
            SThroughput load = switchLoad(k ? on : off, 32, ids, seconds / nRounds);
            switched[k] += load.perSecond / nRounds;
            failed[k] += load.failed;
        }
    }
    CHttpClient clients[2] = {{off.httpPort(), off.token()}, {on.httpPort(), on.token()}};
    CLatencyStats latency[2];
    for (int i = 0; i < samples; ++i) {
        // Each first in turn, so that neither always follows the other.
        for (int k : {i % 2, 1 - i % 2}) {
            auto start = Clock::now();
            clients[k].post(outletPath("dev-0001", 1), stateBody(i % 2));
            latency[k].add(Clock::now() - start);
        }
    }
    // Both rows divide on by off, but a cost shows in opposite directions: below 1 for the rate
    // here, above 1 for the latency in the next row.
    table.addRow({"confirmed switches/s, database on / off (100 devices, 32 clients)",
                  CResultTable::number(switched[1], 0) + " / " +
                      CResultTable::number(switched[0], 0) + " /s, failed " +
                      std::to_string(failed[1]) + " / " + std::to_string(failed[0]),
                  CResultTable::ratio(switched[1] / switched[0], 0.8, false)});
    table.addRow({"POST power p50, database on / off (one client)",
                  CResultTable::number(latency[1].percentileUs(50)) + " / " +
                      CResultTable::number(latency[0].percentileUs(50)) + " us",
                  CResultTable::ratio(latency[1].percentileUs(50) / latency[0].percentileUs(50),
                                      1.1)});
}

// A restart on a database as a day of 1,000 devices leaves it, against one on an empty file.
void phaseRestart(CResultTable& table)
{
    constexpr int nDevices = 1000;
    constexpr double dIntervalS = 15;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array. If
    // no directory can be made, the phase ends without adding a row.
    char pattern[] = "/tmp/pdulinkd-bench-state-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    const std::string dir = pattern;
    auto start = Clock::now();
    CStatePrefill::SSizes sizes =
        CStatePrefill::fill(dir + "/day.db", nDevices, 24, dIntervalS, 10000, 1000);
    double fillS = std::chrono::duration<double>(Clock::now() - start).count();
    // The daemon is a temporary that is destroyed at the end of this statement, so the two starts
    // are timed one after the other and never side by side.
    double empty = CDaemonUnderTest(1024, dIntervalS, dir + "/empty.db").readySeconds();
    double full = CDaemonUnderTest(1024, dIntervalS, dir + "/day.db").readySeconds();
    // A negative time counts as missed, not as a very fast start.
    table.addRow({"ready after a restart on 10,000 audit records, 1,000 pending jobs, 24 h of "
                  "history of 1,000 devices",
                  CResultTable::number(full, 2) + " s (on an empty database " +
                      CResultTable::number(empty, 2) + " s)",
                  full >= 0 && full < 2 ? "target < 2 s: met" : "target < 2 s: missed"});
    // The history spans 24 h, so dividing by the number of devices gives one device's day. Only
    // the size taken before the audit records and jobs were added is used.
    double perDeviceDay = static_cast<double>(sizes.historyBytes) / nDevices / 1024;
    table.addRow({"database size per device-day of history (a report every 15 s)",
                  CResultTable::number(perDeviceDay, 0) + " KiB (" +
                      std::to_string(sizes.points) + " points: " +
                      CResultTable::number(static_cast<double>(sizes.historyBytes) /
                                               static_cast<double>(sizes.points), 1) +
                      " bytes each; the whole file " +
                      std::to_string(sizes.allBytes >> 20) + " MiB, written in " +
                      CResultTable::number(fillS, 0) + " s)",
                  "stated"});
    // Comes after both daemons are gone, since they have their databases in this directory.
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    // The defaults in these help texts are repeated in the number() calls below, samples and
    // seconds twice each, so a change has to be made in all of them.
    CBenchOptions options(argc, argv,
                          {{"samples", "latency samples per measurement (2000)"},
                           {"seconds", "seconds of each load phase (3)"},
                           {"devices", "devices of the scale phase (10000)"}});
    CResultTable table("pdulinkd", {"measure", "figures", "ratio / target"});
    // The phases run one at a time and each starts daemons of its own, so none inherits devices or
    // connections from the one before.
    phaseLatency(table, static_cast<int>(options.number("samples", 2000)));
    phaseThroughputAndEvents(table, static_cast<double>(options.number("seconds", 3)));
    phaseStateCost(table, static_cast<int>(options.number("samples", 2000)),
                   static_cast<double>(options.number("seconds", 3)));
    phaseRestart(table);
    phaseScale(table, static_cast<int>(options.number("devices", 10000)));
    table.addNote("One run, all on 127.0.0.1 on a shared machine; devices are pdusim processes.");
    table.print();
    return 0;
}
