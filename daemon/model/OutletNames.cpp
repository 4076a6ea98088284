#include "OutletNames.h"

namespace pdulinkd {

void COutletNames::replace(const std::vector<SOutletEntry>& entries)
{
    auto map = std::make_shared<Map>();
    for (const SOutletEntry& e : entries) (*map)[{e.device, e.outlet}] = {e.name, e.protect};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_map = std::move(map);
}

COutletNames::SOutlet COutletNames::get(const std::string& device, int outlet) const
{
    std::shared_ptr<const Map> map;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        map = m_map;
    }
    auto it = map->find({device, outlet});
    return it == map->end() ? SOutlet{} : it->second;
}

int COutletNames::protectedMask(const std::string& device) const
{
    int mask = 0;
    for (int i = 1; i <= 8; ++i)
        if (get(device, i).protect) mask |= 1 << (i - 1);
    return mask;
}

}  // namespace pdulinkd
