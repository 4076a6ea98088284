// pdulinkd's event streams from the one shared ring, each figure against its target in one
// run: streams that never read (the daemon's RSS while they are held and after they close),
// streams that resume from the ring's far end without reading, and 2,000 streams that keep up
// with 1,000 events a second, over HTTP and on the hub alone. Events are warnings from pdusim
// devices in another process. Prints a Markdown table; asserts nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>

#include "BenchOptions.h"
#include "DaemonUnderTest.h"
#include "EventHub.h"
#include "LatencyStats.h"
#include "ResultTable.h"
#include "Spawned.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration seconds(double s)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// `count` pdusim devices that each send a warning every `everyS` seconds, logging in over
// one second so that the warnings come evenly.
std::unique_ptr<CSpawned> warningDevices(const CDaemonUnderTest& d, int count, double everyS)
{
    return std::make_unique<CSpawned>(std::vector<std::string>{
        PDUSIM, "--port", std::to_string(d.devicePort()), "--count", std::to_string(count),
        "--id-prefix", "ev", "--user", "ops", "--password", "secret", "--quiet", "--duration",
        "900", "--connect-rate", std::to_string(count), "--warn-every", std::to_string(everyS)});
}

// A stream whose client reads its headers and nothing after: its receive buffer is small,
// so the daemon's writes to it block as soon as the kernel's buffers are full.
std::unique_ptr<Poco::Net::StreamSocket> idleStream(const CDaemonUnderTest& d,
                                                    std::uint64_t lastId)
{
    auto s = std::make_unique<Poco::Net::StreamSocket>(Poco::Net::SocketAddress::IPv4);
    s->setReceiveBufferSize(4096);
    s->connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(d.httpPort())));
    s->setReceiveTimeout(Poco::Timespan(10, 0));
    std::string request = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: "
                          "Bearer " + d.token() + "\r\n";
    if (lastId > 0) request += "Last-Event-ID: " + std::to_string(lastId) + "\r\n";
    request += "\r\n";
    s->sendBytes(request.data(), static_cast<int>(request.size()));
    std::string head;
    char c = 0;
    while (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos &&
           s->receiveBytes(&c, 1) == 1)
        head += c;
    return s;
}

// The id of the next event the daemon publishes, read from a stream of its own.
std::uint64_t nextEventId(const CDaemonUnderTest& d)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(d.httpPort()));
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request("GET", "/api/v1/events", Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Authorization", "Bearer " + d.token());
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("id: ", 0) == 0) return std::stoull(line.substr(4));
    return 0;
}

// The daemon's largest RSS over the next holdS seconds.
long heldPeak(const CDaemonUnderTest& d, double holdS)
{
    long peak = d.rssKiB();
    for (auto until = Clock::now() + seconds(holdS); Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        peak = std::max(peak, d.rssKiB());
    }
    return peak;
}

int threadCount(const CDaemonUnderTest& d)
{
    std::ifstream status("/proc/" + std::to_string(d.pid()) + "/status");
    std::string key;
    int threads = 0;
    while (status >> key)
        if (key == "Threads:" && status >> threads) break;
    return threads;
}

Clock::duration threadCpu()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec) +
                                                       std::chrono::nanoseconds(now.tv_nsec));
}

std::string mib(long kib)
{
    return CResultTable::number(static_cast<double>(kib) / 1024, 1) + " MiB";
}

void phaseIdle(CResultTable& table, int streams, int resumers, double holdS)
{
    CDaemonUnderTest d(4096, 600);
    // 4,000 events a second from 200 devices: within the 8 s before the first figure the
    // ring of 10,000 is full and so is each device's list of its last 100 warnings, so what
    // grows after is the streams' alone.
    auto devices = warningDevices(d, 200, 0.05);
    d.awaitConnected(200, 60);
    std::uint64_t early = nextEventId(d);
    std::this_thread::sleep_for(std::chrono::seconds(8));
    long before = d.rssKiB();
    int threadsBefore = threadCount(d);
    std::vector<std::unique_ptr<Poco::Net::StreamSocket>> held;
    for (int i = 0; i < streams; ++i) held.push_back(idleStream(d, 0));
    long peak = heldPeak(d, holdS);
    int threadsHeld = threadCount(d);
    held.clear();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long after = d.rssKiB();
    int threadsAfter = threadCount(d);
    long growth = peak - before;
    table.addRow({std::to_string(streams) + " streams that never read, 4,000 events/s for " +
                      CResultTable::number(holdS, 0) + " s",
                  "RSS " + mib(before) + " -> " + mib(peak) + " held (+" + mib(growth) +
                      ") -> " + mib(after) + " 3 s after they closed; threads " +
                      std::to_string(threadsBefore) + " -> " + std::to_string(threadsHeld) +
                      " -> " + std::to_string(threadsAfter),
                  std::string("growth <= 64 MiB: ") + (growth <= 64 * 1024 ? "met" : "missed") +
                      "; after close within 10 % of the growth above the start: " +
                      (after - before <= std::max(growth / 10, 1024L) ? "met" : "missed")});

    before = d.rssKiB();
    for (int i = 0; i < resumers; ++i) held.push_back(idleStream(d, early));
    peak = heldPeak(d, 3);
    held.clear();
    growth = peak - before;
    table.addRow({std::to_string(resumers) + " streams resuming from an id the ring has let go "
                                             "of, never reading, 3 s",
                  "RSS " + mib(before) + " -> " + mib(peak) + " (+" + mib(growth) + ")",
                  std::string("growth <= 64 MiB: ") + (growth <= 64 * 1024 ? "met" : "missed")});
}

// One stream's reader: the ids it got must run on without a hole or a gap event.
struct SReader {
    bool opened = false;
    long received = 0;
    long lost = 0;  // holes in the ids, and gap events
};

void readStream(const CDaemonUnderTest& d, SReader& r, const std::atomic<bool>& stop)
{
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1",
                                             static_cast<Poco::UInt16>(d.httpPort()));
        session.setTimeout(Poco::Timespan(10, 0));
        Poco::Net::HTTPRequest request("GET", "/api/v1/events", Poco::Net::HTTPMessage::HTTP_1_1);
        request.set("Authorization", "Bearer " + d.token());
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        // One the front served only once others had ended is not counted as open.
        r.opened = response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK && !stop.load();
        session.socket().setReceiveTimeout(Poco::Timespan(1, 0));
        std::string line;
        std::uint64_t last = 0;
        while (r.opened && !stop.load() && std::getline(in, line)) {
            if (line == "event: gap") ++r.lost;
            if (line.rfind("id: ", 0) != 0) continue;
            std::uint64_t id = std::stoull(line.substr(4));
            if (last != 0 && id != last + 1) ++r.lost;
            last = id;
            ++r.received;
        }
    } catch (const std::exception&) {
        // A stream never answered, or the read timed out at the end of the run.
    }
}

void phaseKeepUpHttp(CResultTable& table, int subscribers, double holdS)
{
    CDaemonUnderTest d(4096, 600);
    auto devices = warningDevices(d, 1000, 1);
    d.awaitConnected(1000, 60);
    std::vector<SReader> readers(static_cast<std::size_t>(subscribers));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (auto& r : readers) threads.emplace_back([&] { readStream(d, r, stop); });
    std::this_thread::sleep_for(seconds(holdS));
    stop = true;
    for (auto& t : threads) t.join();
    long opened = 0, clean = 0, fewest = -1;
    for (const SReader& r : readers) {
        if (!r.opened) continue;
        ++opened;
        if (r.lost == 0) ++clean;
        fewest = fewest < 0 ? r.received : std::min(fewest, r.received);
    }
    table.addRow({std::to_string(subscribers) + " streams over HTTP, 1,000 events/s for " +
                      CResultTable::number(holdS, 0) + " s",
                  std::to_string(opened) + " opened; " + std::to_string(clean) +
                      " with none lost or reordered; the fewest events a stream got " +
                      std::to_string(std::max(fewest, 0L)),
                  std::string("all ") + std::to_string(subscribers) +
                      " open, none lost or reordered: " +
                      (opened == subscribers && clean == opened ? "met" : "missed")});
}

// The same load on the hub alone, read as the HTTP handler reads it: what the ring gives
// when the front is not the limit, and what publishing costs a library thread then.
void phaseKeepUpHub(CResultTable& table, int subscribers, double holdS)
{
    pdulinkd::CEventHub hub({10000, 16 * 1024 * 1024});
    std::vector<SReader> readers(static_cast<std::size_t>(subscribers));
    std::vector<std::thread> threads;
    std::atomic<int> subscribed{0};
    for (auto& r : readers)
        threads.emplace_back([&] {
            pdulinkd::EStreamCap refused = pdulinkd::EStreamCap::none;
            auto s = hub.subscribe(0, {"bench", "127.0.0.1"}, refused);
            r.opened = s != nullptr;
            ++subscribed;
            pdulinkd::CSubscription::SBatch batch;
            std::uint64_t last = 0;
            while (s && s->read(batch)) {
                if (batch.gap) ++r.lost;
                for (const pdulinkd::EventPtr& e : batch.events) {
                    if (last != 0 && e->id != last + 1) ++r.lost;
                    last = e->id;
                    ++r.received;
                }
                if (batch.events.empty()) s->wait(0.5);
            }
        });
    while (subscribed.load() < subscribers) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Json::Value warning(Json::objectValue);
    warning["id"] = "ev-0001";
    warning["type"] = "warnning A";
    warning["data"]["c"] = "0";
    // Wall time, and the publishing thread's own CPU time: on a machine with 2,000 runnable
    // readers the first is mostly the wait for a core.
    CLatencyStats publish, publishCpu;
    auto start = Clock::now();
    long events = static_cast<long>(holdS * 1000);
    for (long n = 0; n < events; ++n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000));
        auto cpu = threadCpu();
        auto t = Clock::now();
        hub.publish("warning", warning);
        publish.add(Clock::now() - t);
        publishCpu.add(threadCpu() - cpu);
    }
    hub.closeAll();
    for (auto& t : threads) t.join();
    long clean = 0;
    for (const SReader& r : readers)
        if (r.opened && r.lost == 0 && r.received == events) ++clean;
    table.addRow({std::to_string(subscribers) + " streams on the hub alone, 1,000 events/s for " +
                      CResultTable::number(holdS, 0) + " s",
                  std::to_string(clean) + " of " + std::to_string(subscribers) + " got all " +
                      std::to_string(events) + " in order; publish p50 " +
                      CResultTable::number(publish.percentileUs(50)) + " us, p99 " +
                      CResultTable::number(publish.percentileUs(99)) + " us (its CPU time p99 " +
                      CResultTable::number(publishCpu.percentileUs(99)) + " us, max " +
                      CResultTable::number(publishCpu.maxUs()) + " us)",
                  std::string("none lost or reordered: ") +
                      (clean == subscribers ? "met" : "missed")});
}

}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions options(argc, argv,
                          {{"hold", "seconds the idle streams are held (15)"},
                           {"seconds", "seconds of each keep-up phase (10)"},
                           {"subscribers", "streams of the keep-up phases (2000)"}});
    double hold = static_cast<double>(options.number("hold", 15));
    double keepUp = static_cast<double>(options.number("seconds", 10));
    int subscribers = static_cast<int>(options.number("subscribers", 2000));
    CResultTable table("pdulinkd event streams", {"measure", "figures", "target"});
    phaseIdle(table, 300, 100, hold);
    phaseKeepUpHttp(table, subscribers, keepUp);
    phaseKeepUpHub(table, subscribers, keepUp);
    table.addNote("One run, all on 127.0.0.1 on a shared machine; devices are pdusim processes "
                  "sending warnings. The ring holds 10,000 events or 16 MiB; the daemon's RSS "
                  "is read before the streams open, with the ring already full.");
    table.print();
    return 0;
}
