#ifndef PDULINKD_READY_REPORT_H
#define PDULINKD_READY_REPORT_H

#include <string>
#include <vector>

#include "config/Config.h"

namespace pdulinkd {

// What the service bound, once it is ready to serve: the ports the system chose for a listen
// port of 0 included, so that whoever started it (a test, a script, a supervisor) connects
// without guessing. Told twice: one line on standard output,
//   pdulinkd: listening http=127.0.0.1:43211 devices=0.0.0.0:40111
// and, when asked for, a JSON file that appears whole or not at all,
//   {"pid":812,"http":[{"host":"127.0.0.1","port":43211}],"devices":{"host":"0.0.0.0","port":40111}}
class CReadyReport {
public:
    CReadyReport(std::vector<SListenAddress> http, SListenAddress devices)
        : m_http(std::move(http)), m_devices(std::move(devices))
    {
    }

    std::string line() const;
    std::string json() const;
    // Writes json() beside path and renames it into place; false (errno kept) when it cannot.
    bool writeFile(const std::string& path) const;

private:
    std::vector<SListenAddress> m_http;
    SListenAddress m_devices;
};

}  // namespace pdulinkd

#endif
