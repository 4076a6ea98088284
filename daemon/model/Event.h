#ifndef PDULINKD_EVENT_H
#define PDULINKD_EVENT_H

#include <cstdint>
#include <memory>
#include <string>

namespace pdulinkd {

// A fact in the past tense. kind: "presence", "outlets", "telemetry", "warning" or "job";
// data: one compact JSON object; id: increasing within this daemon's run and across its
// restarts; origin: the node the event came from ("" for this one); frame: the event as every
// stream sends it, made once when it is numbered:
//   id: 1767000000000001
//   event: outlets
//   data: {"id":"dev-0001",...}
//   (a blank line)
struct SEvent {
    std::uint64_t id = 0;
    std::string kind;
    std::string data;
    std::string origin;
    std::string frame;
};

// Events are shared, never copied: the hub's ring and each stream's batch in flight hold the
// same one.
using EventPtr = std::shared_ptr<const SEvent>;

}  // namespace pdulinkd

#endif
