#ifndef PDULINKD_CLUSTER_BUSREJECTS_H
#define PDULINKD_CLUSTER_BUSREJECTS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "BusRead.h"
#include "RateBound.h"

namespace pdulinkd {

// What this node dropped of what came in from NATS: pdulinkd_bus_rejected_total{subject_kind,
// reason}, and a warning line for each, at most a burst of kLogBurst and then one a second,
// each saying how many were left out before it:
//   level=warning event=bus_rejected subject_kind=command reason=too_deep
//     subject=pdu.cmd.dev-0001 suppressed=0
// Anyone who can publish on the bus can make these as fast as the link carries them, so
// neither the log nor the counter's labels grow with what they send: the labels are the two
// fixed sets of BusRead.h, and the subject is cut to kSubjectShown bytes. Owned by the link
// every reader shares (CNatsLink::Rejects); any thread.
class CBusRejects {
public:
    static constexpr double kLogBurst = 10;
    static constexpr double kLogPerSecond = 1;
    static constexpr std::size_t kSubjectShown = 128;

    // where: the subject, or "$KV.<bucket>.<key>" for a bucket value.
    void note(EBusKind kind, EBusReject reason, std::string_view where);
    std::uint64_t count(EBusKind kind, EBusReject reason) const;
    // Appends the family in Prometheus's text format, every label pair, zeros too, so that a
    // rate over it needs no first rejection to start from.
    void render(std::string& out) const;

private:
    static std::size_t cell(EBusKind kind, EBusReject reason);

    std::array<std::atomic<std::uint64_t>, kBusKinds * kBusRejects> m_counts{};
    std::mutex m_mutex;   // the bound
    CRateBound m_bound{kLogBurst, kLogPerSecond};
};

}  // namespace pdulinkd

#endif
