#ifndef PDULINKD_OUTLET_NAMES_H
#define PDULINKD_OUTLET_NAMES_H

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../config/Config.h"

namespace pdulinkd {

// Names and protection of outlets, from the config's [[outlets]]; replaced whole on SIGHUP.
class COutletNames {
public:
    struct SOutlet {
        std::string name;
        bool protect = false;
    };

    void replace(const std::vector<SOutletEntry>& entries);
    // outlet 1..8; an unnamed outlet has name "" and is not protected.
    SOutlet get(const std::string& device, int outlet) const;
    // All eight outlets of device, index 0 for outlet 1.
    std::array<SOutlet, 8> device(const std::string& device) const;
    // The mask of the protected outlets of device.
    int protectedMask(const std::string& device) const;

private:
    std::shared_ptr<const std::map<std::pair<std::string, int>, SOutlet>> map() const;

    using Map = std::map<std::pair<std::string, int>, SOutlet>;
    mutable std::mutex m_mutex;
    std::shared_ptr<const Map> m_map = std::make_shared<const Map>();
};

}  // namespace pdulinkd

#endif
