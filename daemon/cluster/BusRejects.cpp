/*
 * Counts every refusal in a flat table of atomics and logs a bounded share of them. note() counts
 * before it asks the bound, so the metric also covers refusals the log leaves out. Reading the
 * counts takes no lock, since the mutex guards only the bound.
 */
#include "BusRejects.h"

#include "Clock.h"
#include "LogEvent.h"
#include "MetricText.h"

namespace pdulinkd {

std::size_t CBusRejects::cell(EBusKind kind, EBusReject reason)
{
    // One row of kBusRejects cells per kind: node (4) with not_utf8 (3) is 4 * 5 + 3 = 23, and the
    // last cell is 7 * 5 + 4 = 39 of 40.
    return static_cast<std::size_t>(kind) * kBusRejects + static_cast<std::size_t>(reason);
}

void CBusRejects::note(EBusKind kind, EBusReject reason, std::string_view where)
{
    ++m_counts[cell(kind, reason)];
    std::uint64_t nSuppressed = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bound.admit(nowMono(), nSuppressed)) return;
    }
    CLogEvent(ELogLevel::warning, "bus_rejected")
        .add("subject_kind", busKindName(kind))
        .add("reason", busRejectName(reason))
        .add("subject", where.substr(0, kSubjectShown))
        .add("suppressed", static_cast<long long>(nSuppressed))
        .emit();
}

std::uint64_t CBusRejects::count(EBusKind kind, EBusReject reason) const
{
    return m_counts[cell(kind, reason)].load();
}

void CBusRejects::render(std::string& out) const
{
    out += "# HELP pdulinkd_bus_rejected_total Messages and bucket values from NATS this node "
           "dropped unread, by what they were and why.\n"
           "# TYPE pdulinkd_bus_rejected_total counter\n";
    // The casts need both enums to count from 0 without gaps and the two constants to match them.
    for (std::size_t k = 0; k < kBusKinds; ++k) {
        for (std::size_t r = 0; r < kBusRejects; ++r) {
            auto kind = static_cast<EBusKind>(k);
            auto reason = static_cast<EBusReject>(r);
            appendSample(out, "pdulinkd_bus_rejected_total",
                         std::string("subject_kind=\"") + busKindName(kind) + "\",reason=\"" +
                             busRejectName(reason) + "\"",
                         static_cast<double>(count(kind, reason)));
        }
    }
}

}  // namespace pdulinkd
