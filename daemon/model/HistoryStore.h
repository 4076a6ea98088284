#ifndef PDULINKD_HISTORY_STORE_H
#define PDULINKD_HISTORY_STORE_H

#include <deque>
#include <string>

#include <json/value.h>

namespace pdulinkd {

struct STelemetry;
struct SWarning;

// Where telemetry history and warnings outlive the process (daemon/store/). The adds hand a
// copy on and return at once (written within a second or so; a kill may lose that second);
// the reads answer from what was written. Any thread; never called with a cache lock held.
class IHistoryStore {
public:
    virtual ~IHistoryStore() = default;
    virtual void addTelemetry(const std::string& id, const STelemetry& report) = 0;
    virtual void addWarning(const std::string& id, const SWarning& warning) = 0;
    // The shape of CHistoryRing::toJson: reports after since and within the kept window of now.
    virtual Json::Value history(const std::string& id, double since, double now) const = 0;
    // The device's last warnings, newest first, at most SDeviceView::nMaxWarnings.
    virtual std::deque<SWarning> warnings(const std::string& id) const = 0;
};

}  // namespace pdulinkd

#endif
