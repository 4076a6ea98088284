#ifndef PDULINKD_DEVICE_DIRECTORY_H
#define PDULINKD_DEVICE_DIRECTORY_H

#include <optional>
#include <string>
#include <vector>

#include "DeviceState.h"

namespace pdulinkd {

// The devices an API listing shows. Alone, those of this process (CLocalDirectory); a cluster
// wraps it to add the devices other nodes hold (their SDeviceSummary::node names the node).
class IDeviceDirectory {
public:
    virtual ~IDeviceDirectory() = default;
    virtual std::vector<SDeviceSummary> list() const = 0;
    virtual std::optional<SDeviceSummary> find(const std::string& id) const = 0;
};

}  // namespace pdulinkd

#endif
