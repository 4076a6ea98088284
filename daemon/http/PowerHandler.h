#ifndef PDULINKD_POWER_HANDLER_H
#define PDULINKD_POWER_HANDLER_H

#include <optional>
#include <string>
#include <vector>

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

    // The members a body may have; "outlets" only in a bulk one.
    static std::vector<std::string> members(bool bulk);
    // The request a checked body asks for (no device; no mask but a bulk one's), or nullopt
    // with the bad_request in `refusal`. Pure, so that it is tested and fuzzed without a socket.
    static std::optional<SPowerRequest> read(const Json::Value& body, bool bulk,
                                             SModelError& refusal);

private:
    static std::optional<int> readOutlets(const Json::Value& value);

    SApiContext& m_context;
    SRoute m_route;
    bool m_bBulk;
};

}  // namespace pdulinkd

#endif
