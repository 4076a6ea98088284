// Throughput: host threads issue switch and telemetry requests to many devices at once for a
// fixed time; every device answers at once, so the figures are the library's own capacity.
#include <array>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BenchDevice.h"
#include "BenchOptions.h"
#include "BenchService.h"
#include "LatencyStats.h"
#include "ResultTable.h"
#include "pdulink.h"

namespace {
using Clock = std::chrono::steady_clock;

const std::array<int, 8> kOutlets = {1, 0, 1, 0, 0, 0, 0, 1};

// Each host thread fills one of its own, and runPhase merges them after the join, so adding a
// sample needs no lock.
struct Totals {
    CLatencyStats stats;
    long nFailed = 0;
};

// One host thread: random devices, alternating switch and (when the library has it) telemetry
// requests, until the deadline.
Totals hostThread(const std::vector<std::string>& ids, bool bTelemetry, Clock::time_point end,
                  unsigned seed)
{
    Totals totals;
    // runPhase passes the thread's number plus one as the seed: each thread has its own sequence
    // of devices, and the sequence is the same in every run.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, ids.size() - 1);
    std::vector<char> report(1024);
    // The deadline is checked only between requests, so one begun just before it still finishes
    // and is counted.
    for (long i = 0; Clock::now() < end; ++i) {
        const char* id = ids[pick(rng)].c_str();
        auto start = Clock::now();
        int result;
        // Odd passes ask for telemetry when the probe has found it; otherwise every pass switches.
        if (bTelemetry && (i & 1)) {
            int length = static_cast<int>(report.size());
            result = pdu_get_pvc_block(id, report.data(), &length);
        } else {
            // Bit 1 of i picks the last argument, so that it keeps changing. With telemetry only
            // even passes get here, and i = 0, 2, 4, 6 gives 0, 1, 0, 1. Without it, i = 0, 1, 2,
            // 3 gives 0, 0, 1, 1.
            result = pdu_set_switch(id, kOutlets.data(), static_cast<int>(i & 2) ? 1 : 0);
        }
        if (result == PDU_OK)
            totals.stats.add(Clock::now() - start);
        else
            ++totals.nFailed;
    }
    return totals;
}

// One full measurement with a service and devices of its own. The devices are declared after the
// service and so are destroyed before it, and the next call starts afresh.
void runPhase(CResultTable& table, int nDevices, int nThreads, long nSeconds)
{
    CBenchService service(nDevices);
    std::vector<std::unique_ptr<CBenchDevice>> devices;
    std::vector<std::string> ids;
    for (int i = 0; i < nDevices; ++i) {
        // Counting from 10000 gives ids of equal length, bench-10000 to bench-10999 for 1000
        // devices.
        ids.push_back("bench-" + std::to_string(10000 + i));
        devices.push_back(std::make_unique<CBenchDevice>(service.port(), ids.back()));
        devices.back()->start();
    }
    // Logins must be over before the probe and the clock start, or requests to devices not yet
    // listed would distort the figures.
    if (!CBenchService::waitListed(ids.size(), std::chrono::seconds(30)))
        throw std::runtime_error("not every bench device was listed");
    std::vector<char> probe(1024);
    int length = static_cast<int>(probe.size());
    // One request to the first device decides for the whole phase. If it fails, the phase runs
    // with switch requests alone and the table says so.
    bool bTelemetry = pdu_get_pvc_block(ids[0].c_str(), probe.data(), &length) == PDU_OK;

    auto end = Clock::now() + std::chrono::seconds(nSeconds);
    // Sized before any thread starts and never resized, so each thread can write to its own
    // element without a lock. The elements are read only after all threads have joined.
    std::vector<Totals> perThread(static_cast<std::size_t>(nThreads));
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t)
        threads.emplace_back([&, t] {
            perThread[static_cast<std::size_t>(t)] =
                hostThread(ids, bTelemetry, end, static_cast<unsigned>(t + 1));
        });
    for (auto& thread : threads) thread.join();

    Totals all;
    for (const Totals& t : perThread) {
        all.stats.merge(t.stats);
        all.nFailed += t.nFailed;
    }
    // Only successful requests count. 480000 of them in 10 s are 48000 per second, or 8000.0 per
    // device with 6 devices.
    double perSecond = static_cast<double>(all.stats.count()) / static_cast<double>(nSeconds);
    table.addRow({std::to_string(nDevices), std::to_string(nThreads),
                  bTelemetry ? "switch + telemetry" : "switch", CResultTable::number(perSecond, 0),
                  CResultTable::number(perSecond / nDevices, 1),
                  CResultTable::number(all.stats.percentileUs(50)),
                  CResultTable::number(all.stats.percentileUs(99)), std::to_string(all.nFailed)});
}
}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions options(argc, argv,
                          {{"seconds", "length of each phase (default 10)"},
                           {"threads", "host threads issuing requests (default 8)"},
                           {"devices", "devices of the second phase (default 1000)"}});
    const long nSeconds = options.number("seconds", 10);
    const int nThreads = static_cast<int>(options.number("threads", 8));
    const int nLarge = static_cast<int>(options.number("devices", 1000));

    CResultTable table("Throughput, " + std::to_string(nSeconds) + " s per phase",
                       {"devices", "host threads", "requests", "requests/s", "per device/s",
                        "p50 µs", "p99 µs", "failed"});
    // With the default of 8 threads this phase has more threads than devices, so requests must
    // meet at the same device. The second phase, with 1000 devices by default, spreads them out.
    runPhase(table, 6, nThreads, nSeconds);
    runPhase(table, nLarge, nThreads, nSeconds);
    table.addNote("each host thread picks a random device per request; requests of one kind to "
                  "one device take turns, so with 6 devices threads also wait for each other");
    table.print();
    return 0;
}
