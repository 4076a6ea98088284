#ifndef PDULINKD_CONFIG_LOADER_H
#define PDULINKD_CONFIG_LOADER_H

#include <string>
#include <vector>

#include "Config.h"

namespace pdulinkd {

// Reads and checks a pdulinkd config file. Every error is collected, so --check-config can
// print them all at once; a config with any error is never used.
class CConfigLoader {
public:
    // defaultWebRoot: where the dashboard's files are installed; used when [http] names none.
    explicit CConfigLoader(std::string defaultWebRoot);

    bool load(const std::string& path, SConfig& config);
    const std::vector<SConfigError>& errors() const { return m_errors; }

private:
    std::string m_sDefaultWebRoot;
    std::vector<SConfigError> m_errors;
};

// "host:port" (IPv4, a name, or [IPv6]:port); false when it is not one.
bool parseListenAddress(const std::string& text, SListenAddress& address);

}  // namespace pdulinkd

#endif
