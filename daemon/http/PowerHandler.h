#ifndef PDULINKD_POWER_HANDLER_H
#define PDULINKD_POWER_HANDLER_H

#include <optional>

#include <Poco/Net/HTTPRequestHandler.h>
#include <json/value.h>

#include "../model/PowerControl.h"
#include "ApiContext.h"
#include "Route.h"

namespace pdulinkd {

// POST /api/v1/devices/{id}/outlets/{n}/power (one outlet) and /devices/{id}/power (several
// in one frame): the body is checked here, the switching is CPowerControl's.
class CPowerHandler : public Poco::Net::HTTPRequestHandler {
public:
    CPowerHandler(SApiContext& context, SRoute route, bool bulk)
        : m_context(context), m_route(std::move(route)), m_bBulk(bulk)
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    // The request from the body, or nullopt after answering 400.
    std::optional<SPowerRequest> read(const Json::Value& body,
                                      Poco::Net::HTTPServerResponse& response) const;
    static std::optional<int> readOutlets(const Json::Value& value);

    SApiContext& m_context;
    SRoute m_route;
    bool m_bBulk;
};

}  // namespace pdulinkd

#endif
