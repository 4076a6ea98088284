/*
 * Holds the outlet settings in a map that is not changed once published. replace builds a new map
 * and swaps the shared pointer under the mutex; readers fetch the pointer through map() and search
 * without the lock. A reader at work during a swap keeps the old map alive and sees one whole set
 * of entries.
 */
#include "OutletNames.h"

namespace pdulinkd {

void COutletNames::replace(const std::vector<SOutletEntry>& entries)
{
    auto map = std::make_shared<Map>();
    // A later entry for the same device and outlet overwrites the earlier one.
    for (const SOutletEntry& e : entries) (*map)[{e.device, e.outlet}] = {e.name, e.protect};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_map = std::move(map);
}

std::shared_ptr<const COutletNames::Map> COutletNames::map() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_map;
}

COutletNames::SOutlet COutletNames::get(const std::string& device, int outlet) const
{
    auto names = map();
    auto it = names->find({device, outlet});
    return it == names->end() ? SOutlet{} : it->second;
}

std::array<COutletNames::SOutlet, 8> COutletNames::device(const std::string& device) const
{
    // Outlets without an entry keep the defaults.
    std::array<SOutlet, 8> out;
    auto names = map();
    // Entries are ordered by device, then outlet: one search finds the device's first.
    for (auto it = names->lower_bound({device, 1}); it != names->end() && it->first.first == device; ++it)
        out[static_cast<std::size_t>(it->first.second - 1)] = it->second;
    return out;
}

int COutletNames::protectedMask(const std::string& device) const
{
    int mask = 0;
    auto outlets = this->device(device);
    // Outlets 1 and 3 protected give 1 | 4 = 5.
    for (int i = 0; i < 8; ++i)
        if (outlets[static_cast<std::size_t>(i)].protect) mask |= 1 << i;
    return mask;
}

}  // namespace pdulinkd
