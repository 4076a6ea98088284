#ifndef PDULINKD_COMMAND_STATS_H
#define PDULINKD_COMMAND_STATS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "DeviceCommands.h"

namespace pdulinkd {

// The histogram behind pdulinkd_command_duration_seconds{op,result}: lock-free counters
// written by the command workers, read by the metrics. Bucket bounds are seconds.
class CCommandStats {
public:
    enum class EOp { switch_ = 0, telemetry = 1, disconnect = 2 };
    static constexpr std::array<double, 11> adBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                        0.1,   0.25,   0.5,   1,    2.5};
    static constexpr int nOps = 3;
    static constexpr int nResults = 6;

    void record(EOp op, SCommandResult::EKind result, double seconds);
    // Appends the metric family in Prometheus text format.
    void render(std::string& out) const;

private:
    struct SCell {
        std::array<std::atomic<std::uint64_t>, adBounds.size() + 1> buckets{};
        std::atomic<std::uint64_t> count{0};
        std::atomic<std::uint64_t> sumMicros{0};
    };
    std::array<SCell, nOps * nResults> m_cells{};
};

}  // namespace pdulinkd

#endif
