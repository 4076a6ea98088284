#ifndef PDULINKD_LOCAL_DIRECTORY_H
#define PDULINKD_LOCAL_DIRECTORY_H

#include "DeviceDirectory.h"

namespace pdulinkd {

class CDeviceCache;

// The devices of this process's cache, sorted by identifier.
class CLocalDirectory : public IDeviceDirectory {
public:
    explicit CLocalDirectory(const CDeviceCache& cache) : m_cache(cache) {}

    std::vector<SDeviceSummary> list() const override;
    std::optional<SDeviceSummary> find(const std::string& id) const override;

private:
    const CDeviceCache& m_cache;
};

}  // namespace pdulinkd

#endif
