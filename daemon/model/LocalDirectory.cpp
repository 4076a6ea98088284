/*
 * Answers from the device cache at each call and keeps no copy of its own.
 */
#include "LocalDirectory.h"

#include <algorithm>

#include "DeviceCache.h"

namespace pdulinkd {

std::vector<SDeviceSummary> CLocalDirectory::list() const
{
    std::vector<SDeviceSummary> devices = m_cache.list();
    // Identifiers compare as text, not as numbers: dev-10 comes before dev-2.
    std::sort(devices.begin(), devices.end(),
              [](const SDeviceSummary& a, const SDeviceSummary& b) { return a.id < b.id; });
    return devices;
}

std::optional<SDeviceSummary> CLocalDirectory::find(const std::string& id) const
{
    return m_cache.summary(id);
}

}  // namespace pdulinkd
