#ifndef PDULINKD_HEALTH_HANDLER_H
#define PDULINKD_HEALTH_HANDLER_H

#include <atomic>

#include <Poco/Net/HTTPRequestHandler.h>

namespace pdulinkd {

// /healthz (the process answers) and /readyz (the device port listens); no token, so a load
// balancer can check them.
class CHealthHandler : public Poco::Net::HTTPRequestHandler {
public:
    CHealthHandler(bool readiness, const std::atomic<bool>& ready)
        : m_bReadiness(readiness), m_ready(ready)
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    bool m_bReadiness;
    const std::atomic<bool>& m_ready;
};

}  // namespace pdulinkd

#endif
