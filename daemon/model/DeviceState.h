#ifndef PDULINKD_DEVICE_STATE_H
#define PDULINKD_DEVICE_STATE_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "Telemetry.h"

namespace pdulinkd {

struct SWarning {
    double time = 0;   // Unix seconds
    std::string type;  // the device's type code ("warnning_type")
    std::string text;  // the library's warning object, without its line feed
};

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
    std::shared_ptr<const STelemetry> telemetry;
    std::deque<SWarning> warnings;  // newest first, at most nMaxWarnings
    std::map<std::string, std::uint64_t> warningCounts;  // by type, since the daemon started

    static constexpr std::size_t nMaxWarnings = 100;
};

}  // namespace pdulinkd

#endif
