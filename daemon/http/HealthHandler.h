#ifndef PDULINKD_HEALTH_HANDLER_H
#define PDULINKD_HEALTH_HANDLER_H

#include <atomic>

#include <Poco/Net/HTTPRequestHandler.h>

#include "../model/ConnectionLimit.h"

namespace pdulinkd {

// /healthz (the process answers) and /readyz (the device port listens); no token, so a load
// balancer can check them. /readyz also tells how many devices are served at once:
//   {"max_connections":{"configured":1024,"open_file_limit":1024,"serving":960},"status":"ready"}
class CHealthHandler : public Poco::Net::HTTPRequestHandler {
public:
    CHealthHandler(bool readiness, const std::atomic<bool>& ready, SConnectionLimit connections)
        : m_bReadiness(readiness), m_ready(ready), m_connections(connections)
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    bool m_bReadiness;
    const std::atomic<bool>& m_ready;
    SConnectionLimit m_connections;
};

}  // namespace pdulinkd

#endif
