/*
 * Counts finished commands by operation and result, and writes them out as a Prometheus histogram.
 * record() adds each duration to one bucket of one cell without a lock; render() sums the buckets
 * as it goes, since the text format wants cumulative counts.
 */
#include "CommandStats.h"

#include "MetricText.h"

namespace pdulinkd {

void CCommandStats::record(EOp op, SCommandResult::EKind result, double seconds)
{
    // Cells lie row by row per operation: telemetry (1) with timeout (3) is cell 1 * 6 + 3 = 9.
    SCell& cell = m_cells[static_cast<int>(op) * nResults + static_cast<int>(result)];
    // A bound includes its own value: 0.003 s passes 0.001 and 0.0025 and lands in bucket 2
    // (0.005); 3 s passes all 11 bounds and lands in bucket 11, shown as +Inf.
    std::size_t i = 0;
    while (i < adBounds.size() && seconds > adBounds[i]) ++i;
    cell.buckets[i].fetch_add(1, std::memory_order_relaxed);
    cell.count.fetch_add(1, std::memory_order_relaxed);
    cell.sumMicros.fetch_add(static_cast<std::uint64_t>(seconds * 1e6), std::memory_order_relaxed);
}

void CCommandStats::render(std::string& out) const
{
    // In the order of EOp's values, which index it.
    static const char* const asOps[nOps] = {"switch", "telemetry", "disconnect"};
    const char* name = "pdulinkd_command_duration_seconds";
    out += "# HELP pdulinkd_command_duration_seconds Time from queueing a device command to its end.\n"
           "# TYPE pdulinkd_command_duration_seconds histogram\n";
    for (int op = 0; op < nOps; ++op) {
        for (int r = 0; r < nResults; ++r) {
            const SCell& cell = m_cells[op * nResults + r];
            std::uint64_t count = cell.count.load(std::memory_order_relaxed);
            if (count == 0) continue;
            std::string labels = std::string("op=\"") + asOps[op] + "\",result=\"" +
                                 resultName(static_cast<SCommandResult::EKind>(r)) + "\"";
            std::uint64_t cumulative = 0;
            for (std::size_t b = 0; b <= adBounds.size(); ++b) {
                cumulative += cell.buckets[b].load(std::memory_order_relaxed);
                std::string le = b < adBounds.size() ? formatNumber(adBounds[b]) : "+Inf";
                appendSample(out, std::string(name) + "_bucket",
                             labels + ",le=\"" + le + "\"", static_cast<double>(cumulative));
            }
            appendSample(out, std::string(name) + "_sum", labels,
                         static_cast<double>(cell.sumMicros.load(std::memory_order_relaxed)) / 1e6);
            appendSample(out, std::string(name) + "_count", labels, static_cast<double>(count));
        }
    }
}

}  // namespace pdulinkd
