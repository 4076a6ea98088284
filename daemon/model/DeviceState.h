#ifndef PDULINKD_DEVICE_STATE_H
#define PDULINKD_DEVICE_STATE_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "Telemetry.h"
#include "Warning.h"

namespace pdulinkd {

// What a device list shows of one device. Times are Unix seconds; node is the cluster node
// that holds the device ("" for this one).
struct SDeviceSummary {
    std::string id;
    bool online = false;
    std::string ip;
    std::string type;
    std::string device;
    double since = 0;
    double lastSeen = 0;
    std::string node;
};

// Everything the daemon knows of one device but its history.
struct SDeviceView {
    SDeviceSummary summary;
    int io8 = -1;  // mask of the outlets on (bit i = outlet i+1); -1 before any report
    int total = 0;
    // What the device last reported of its outlets, and when: kept while it is offline and
    // after it logs in again, until it reports anew, so an answer can say what was last known
    // where it cannot say what is.
    int lastKnownIo8 = -1;
    double lastKnownTime = 0;
    std::shared_ptr<const STelemetry> telemetry;
    std::deque<SWarning> warnings;  // newest first, at most nMaxWarnings
    std::map<std::string, std::uint64_t> warningCounts;  // by code, since the daemon started

    static constexpr std::size_t nMaxWarnings = 100;
};

}  // namespace pdulinkd

#endif
