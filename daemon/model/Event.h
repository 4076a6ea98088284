#ifndef PDULINKD_EVENT_H
#define PDULINKD_EVENT_H

#include <cstdint>
#include <string>

namespace pdulinkd {

// A fact in the past tense. kind: "presence", "outlets", "telemetry", "warning" or "job";
// data: one compact JSON object; id: increasing within this daemon's run and across its
// restarts; origin: the node the event came from ("" for this one).
struct SEvent {
    std::uint64_t id = 0;
    std::string kind;
    std::string data;
    std::string origin;
};

}  // namespace pdulinkd

#endif
