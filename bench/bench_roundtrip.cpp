// Round trip of one request on loopback, beside the raw TCP ping-pong of the same frame against
// the same device loop, measured in interleaved rounds so that both see the same machine load.
#include <array>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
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

// The vector of eight ones asks for every outlet. It is only read during the timed calls, through
// data(), so building it adds nothing to a sample.
const std::array<int, 8> kAllOutlets = {1, 1, 1, 1, 1, 1, 1, 1};
// What pdu_set_switch sends for all eight outlets: 35 bytes, the size the baseline uses.
const std::string sSwitchFrame = CBenchDevice::Frame("open io='255'");
// What pdu_get_pvc_block sends; the device answers it with its full report on either path.
const std::string sPvcFrame = CBenchDevice::Frame("PVC_get");

// One kind of request with its own samples. Once bAvailable turns false it stays false:
// measureRound then does nothing for this kind, and both tables print "n/a" for it even if earlier
// rounds left samples in stats.
struct Measured {
    const char* name;
    std::function<bool()> operation;
    CLatencyStats stats;
    bool bAvailable = true;
};

// Takes up to nSamples timed calls and adds them to the samples of earlier rounds. The loop tests
// bAvailable as well, so a kind that has failed once costs nothing in later rounds.
void measureRound(Measured& m, long nSamples)
{
    for (long i = 0; i < nSamples && m.bAvailable; ++i) {
        auto start = Clock::now();
        // The first failure ends the kind for good. It returns before the add, so the time of a
        // failed call never enters the percentiles.
        if (!m.operation()) {
            m.bAvailable = false;
            return;
        }
        m.stats.add(Clock::now() - start);
    }
}

void printLatencies(const std::vector<Measured*>& all)
{
    CResultTable table("Round trip on loopback (µs)",
                       {"operation", "p50", "p99", "max", "samples"});
    for (const Measured* m : all) {
        if (!m->bAvailable) {
            table.addRow({m->name, "n/a", "n/a", "n/a", "0"});
            continue;
        }
        table.addRow({m->name, CResultTable::number(m->stats.percentileUs(50)),
                      CResultTable::number(m->stats.percentileUs(99)),
                      CResultTable::number(m->stats.maxUs()), std::to_string(m->stats.count())});
    }
    table.addNote("raw: the same frame as the library sends (" +
                  std::to_string(sSwitchFrame.size()) + " bytes for the switch, " +
                  std::to_string(sPvcFrame.size()) +
                  " for the telemetry request) and the same reply (the confirmation, the " +
                  std::to_string(CBenchDevice::TelemetryReport().size()) +
                  "-byte report) on a plain blocking TCP socket, same device loop");
    table.print();
}

void printRatios(const Measured& raw, const Measured& rawPvc, const Measured& sw,
                 const Measured& pvc)
{
    CResultTable table("Round trip ratios to the raw ping-pong", {"ratio", "p50", "p99"});
    // Compares m with base, percentile by percentile. Both must be available, since either side
    // without valid samples would make the quotient meaningless.
    auto row = [&](const char* name, const Measured& m, const Measured& base, double p50Target,
                   double p99Target) {
        if (!m.bAvailable || !base.bAvailable) {
            table.addRow({name, "n/a", "n/a"});
            return;
        }
        // A p50 of 46 µs against a raw p50 of 40 µs gives 1.15, just the target of the switch row.
        double p50 = m.stats.percentileUs(50) / base.stats.percentileUs(50);
        double p99 = m.stats.percentileUs(99) / base.stats.percentileUs(99);
        // A p99 target of 0 means that there is none: the telemetry row then shows its p99 ratio
        // as a plain number with two decimals.
        table.addRow({name, CResultTable::ratio(p50, p50Target),
                      p99Target > 0 ? CResultTable::ratio(p99, p99Target)
                                    : CResultTable::number(p99, 2)});
    };
    row("set_switch / raw switch", sw, raw, 1.15, 1.5);
    row("get_pvc_block / raw telemetry", pvc, rawPvc, 1.3, 0);
    table.print();
}
}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions options(argc, argv,
                          {{"samples", "round trips of each kind (default 20000)"},
                           {"rounds", "interleaved rounds the samples are spread over (10)"}});
    const long nSamples = options.number("samples", 20000);
    const long nRounds = options.number("rounds", 10);

    CRawPingPong raw;
    CBenchService service;
    // Declared after the service, whose port it needs, and so destroyed before it. The id must
    // match the one the pdu_ calls below pass.
    CBenchDevice device(service.port(), "bench-01");
    device.start();
    if (!CBenchService::waitListed(1, std::chrono::seconds(5)))
        throw std::runtime_error("the bench device was not listed");

    std::vector<char> report(1024);
    Measured rawTrip{"raw TCP ping-pong, switch", [&] { return raw.ping(sSwitchFrame); }, {}};
    Measured rawPvcTrip{"raw TCP ping-pong, telemetry", [&] { return raw.ping(sPvcFrame); },
                        {}};
    Measured switchTrip{"pdu_set_switch", [] {
                            return pdu_set_switch("bench-01", kAllOutlets.data(), 1) == PDU_OK;
                        }, {}};
    Measured pvcTrip{"pdu_get_pvc_block", [&] {
                         // The length goes in by pointer, so each call sets it afresh to the
                         // buffer's full size instead of reusing what the last call left there.
                         int length = static_cast<int>(report.size());
                         return pdu_get_pvc_block("bench-01", report.data(), &length) == PDU_OK;
                     }, {}};
    // The order here is the order within each round. The pointers refer to locals of main, so
    // later changes to bAvailable and stats are seen by both print functions.
    std::vector<Measured*> all = {&rawTrip, &rawPvcTrip, &switchTrip, &pvcTrip};

    // Warm up the caches, the allocator and the scheduler's view of the threads.
    for (Measured* m : all) {
        // The warm-up runs on a separate Measured, so its samples are thrown away and only its
        // availability is copied back. With 20000 samples it makes 1001 calls; the + 1 guarantees
        // at least one call, which finds an unavailable kind before the real rounds.
        Measured warm{m->name, m->operation, {}};
        measureRound(warm, nSamples / 20 + 1);
        m->bAvailable = warm.bAvailable;
    }
    // Whole-number division: 20000 samples over 10 rounds are 2000 per kind and round, while 20005
    // also give 2000 and drop the last 5. The samples column shows the count really taken.
    for (long round = 0; round < nRounds; ++round)
        for (Measured* m : all) measureRound(*m, nSamples / nRounds);

    printLatencies(all);
    printRatios(rawTrip, rawPvcTrip, switchTrip, pvcTrip);
    return 0;
}
