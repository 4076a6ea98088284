// Many host threads at once, beside the raw ping-pong of the same frames in the same run: every
// caller on a device of its own (64 and 256 of them), then 64 callers on one device against a
// single caller, and the process CPU each call costs. Nothing is asserted; the tables say which
// target each ratio meets.
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchDevice.h"
#include "BenchOptions.h"
#include "BenchService.h"
#include "LatencyStats.h"
#include "RawPingPong.h"
#include "ResultTable.h"
#include "pdulink.h"

namespace {
using Clock = std::chrono::steady_clock;

const std::array<int, 8> kAllOutlets = {1, 1, 1, 1, 1, 1, 1, 1};
// 255 has its eight low bits set, matching the eight ones in kAllOutlets, so the raw pairs carry
// the same command as the library calls.
const std::string sSwitchFrame = CBenchDevice::Frame("open io='255'");

// What one phase of drive measured. The statistics and both rates count successful calls only;
// failures are kept apart in nFailed.
struct Run {
    CLatencyStats stats;
    double dCallsPerSecond = 0;
    double dCpuUsPerCall = 0;  // user + system time of the whole process, per call
    long nFailed = 0;
};

// Covers all threads of the process, the device loops included, so it is only meaningful as a
// difference between two readings. A time of 2 s and 500 µs gives 2000500.
double processCpuUs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// nThreads callers, caller t calling call(t) until the time is up.
Run drive(int nThreads, std::chrono::milliseconds length, const std::function<bool(int)>& call)
{
    // Both vectors get their full size before a thread starts and are never resized. Each caller
    // writes only its own element, so no lock disturbs the timing, and the results are read after
    // the joins.
    std::vector<CLatencyStats> perThread(static_cast<std::size_t>(nThreads));
    std::vector<long> failed(static_cast<std::size_t>(nThreads), 0);
    // Holds the callers back until all of them exist, so that the first ones do not run alone for
    // a while.
    std::atomic<bool> bGo{false};
    std::vector<std::thread> threads;
    Clock::time_point end;
    for (int t = 0; t < nThreads; ++t)
        threads.emplace_back([&, t] {
            while (!bGo.load(std::memory_order_acquire)) std::this_thread::yield();
            auto& stats = perThread[static_cast<std::size_t>(t)];
            // The time is checked between calls only, so a call begun just before the end still
            // runs to its finish and is counted.
            while (Clock::now() < end) {
                auto start = Clock::now();
                if (call(t))
                    stats.add(Clock::now() - start);
                else
                    ++failed[static_cast<std::size_t>(t)];
            }
        });
    // Read once the threads have been created, so that creating them is not charged to the calls.
    const double cpuBefore = processCpuUs();
    const auto start = Clock::now();
    end = start + length;
    // The release store pairs with the acquire load in the callers and makes the new value of end
    // visible to them. Setting end after this line would let them read it while it changes.
    bGo.store(true, std::memory_order_release);
    for (auto& thread : threads) thread.join();
    // Measured up to the last join instead of taken from length, because calls begun in time may
    // run past the end.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Run run;
    for (int t = 0; t < nThreads; ++t) {
        run.stats.merge(perThread[static_cast<std::size_t>(t)]);
        run.nFailed += failed[static_cast<std::size_t>(t)];
    }
    const double calls = static_cast<double>(run.stats.count());
    run.dCallsPerSecond = calls / seconds;
    // The CPU time of failed calls is in the sum too, spread over the successful ones. Without a
    // successful call the result is 0 instead of a division by zero.
    run.dCpuUsPerCall = calls > 0 ? (processCpuUs() - cpuBefore) / calls : 0;
    return run;
}

Run rawCallers(int nCallers, std::chrono::milliseconds length)
{
    // All pairs are set up before drive starts its clock. They outlast the callers, since drive
    // joins every thread before it returns.
    std::vector<std::unique_ptr<CRawPingPong>> pairs;
    for (int i = 0; i < nCallers; ++i) pairs.push_back(std::make_unique<CRawPingPong>());
    return drive(nCallers, length, [&](int t) { return pairs[static_cast<std::size_t>(t)]->ping(sSwitchFrame); });
}

// nCallers host threads; caller t switches device t % nDevices.
Run libraryCallers(int nCallers, int nDevices, std::chrono::milliseconds length)
{
    // Leaves room for 16 connections more than there are devices, for example 272 for 256. Being
    // declared first, the service is destroyed after the devices.
    CBenchService service(nDevices + 16);
    std::vector<std::unique_ptr<CBenchDevice>> devices;
    std::vector<std::string> ids;
    for (int i = 0; i < nDevices; ++i) {
        ids.push_back("bench-" + std::to_string(20000 + i));
        devices.push_back(std::make_unique<CBenchDevice>(service.port(), ids.back()));
        devices.back()->start();
    }
    // Calls to a device that is not yet listed would only fail and spoil the rate, so the phase
    // does not start without all of them.
    if (!CBenchService::waitListed(ids.size(), std::chrono::seconds(30)))
        throw std::runtime_error("not every bench device was listed");
    return drive(nCallers, length, [&](int t) {
        // With as many devices as callers, each caller has its own; with one device, t % 1 is 0
        // and all callers share it.
        const std::string& id = ids[static_cast<std::size_t>(t % nDevices)];
        return pdu_set_switch(id.c_str(), kAllOutlets.data(), 1) == PDU_OK;
    });
}

std::string failedNote(const Run& run) { return std::to_string(run.nFailed); }

void manyDevices(std::chrono::milliseconds length)
{
    CResultTable table("Callers on as many devices, pdu_set_switch against raw",
                       {"callers", "raw calls/s", "library calls/s", "ratio", "library p50 µs",
                        "library p99 µs", "failed"});
    // The raw and the library phase of one size run back to back, and the raw pairs are gone
    // before the service starts, so neither takes CPU time from the other.
    for (int n : {64, 256}) {
        Run raw = rawCallers(n, length);
        Run lib = libraryCallers(n, n, length);
        // The ratio is library rate over raw rate, so more is better: 85000 against 100000 calls/s
        // gives 0.85, above the target of 0.8.
        table.addRow({std::to_string(n), CResultTable::number(raw.dCallsPerSecond, 0),
                      CResultTable::number(lib.dCallsPerSecond, 0),
                      CResultTable::ratio(lib.dCallsPerSecond / raw.dCallsPerSecond, 0.8, false),
                      CResultTable::number(lib.stats.percentileUs(50)),
                      CResultTable::number(lib.stats.percentileUs(99)), failedNote(lib)});
    }
    table.addNote("raw: as many blocking ping-pong pairs, each caller on its own, same device loop");
    table.print();
}

void oneDevice(std::chrono::milliseconds length)
{
    Run single = libraryCallers(1, 1, length);
    Run crowd = libraryCallers(64, 1, length);
    Run raw = rawCallers(1, length);
    CResultTable table("Callers on one device, pdu_set_switch",
                       {"callers", "calls/s", "p50 µs", "p99 µs", "p99 / p50", "failed"});
    auto row = [&](const char* name, const Run& run, bool bTarget) {
        // How far the slowest calls lie from the usual one: a p99 of 2000 µs over a p50 of 500 µs
        // gives 4. Only the row with 64 callers is held to a target.
        const double tail = run.stats.percentileUs(99) / run.stats.percentileUs(50);
        table.addRow({name, CResultTable::number(run.dCallsPerSecond, 0),
                      CResultTable::number(run.stats.percentileUs(50)),
                      CResultTable::number(run.stats.percentileUs(99)),
                      bTarget ? CResultTable::ratio(tail, 64) : CResultTable::number(tail, 2),
                      failedNote(run)});
    };
    row("1", single, false);
    row("64", crowd, true);
    // Callers on one device add no devices, so the aim is only that the total rate does not fall
    // below a single caller's, a ratio of 1.
    table.addNote("64 callers / 1 caller, calls/s: " +
                  CResultTable::ratio(crowd.dCallsPerSecond / single.dCallsPerSecond, 1.0, false));
    // Both sides are runs with one caller, so the difference is the library's own work and not
    // contention between callers.
    table.addNote("process CPU per call, 1 caller (device loop included in both): raw " +
                  CResultTable::number(raw.dCpuUsPerCall) + " µs, library " +
                  CResultTable::number(single.dCpuUsPerCall) + " µs, ratio " +
                  CResultTable::ratio(single.dCpuUsPerCall / raw.dCpuUsPerCall, 1.5));
    table.print();
}
}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions options(argc, argv, {{"seconds", "length of each phase (default 3)"}});
    // Whole seconds into milliseconds. The two functions below run seven phases in all, so the
    // default of 3 takes about 21 s plus setup.
    const std::chrono::milliseconds length(options.number("seconds", 3) * 1000);
    manyDevices(length);
    oneDevice(length);
    return 0;
}
