#ifndef PDULINKD_DEVICES_HANDLER_H
#define PDULINKD_DEVICES_HANDLER_H

#include <string>

#include <Poco/Net/HTTPRequestHandler.h>
#include <json/value.h>

#include "../model/DeviceState.h"
#include "ApiContext.h"
#include "Route.h"

namespace pdulinkd {

// The viewer's reads: GET /api/v1/devices, /devices/{id} and its /outlets, /telemetry,
// /warnings and /history.
class CDevicesHandler : public Poco::Net::HTTPRequestHandler {
public:
    enum class EView { list, device, outlets, telemetry, warnings, history };

    CDevicesHandler(SApiContext& context, EView view, SRoute route)
        : m_context(context), m_view(view), m_route(std::move(route))
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    void list(Poco::Net::HTTPServerResponse& response);
    void device(Poco::Net::HTTPServerResponse& response, const std::string& id);
    void telemetry(Poco::Net::HTTPServerResponse& response, const std::string& id);
    Json::Value outlets(const std::string& id, const SDeviceView& view) const;
    // A number query parameter; false (after answering 400) when it is not one.
    bool number(Poco::Net::HTTPServerResponse& response, const char* name, double fallback,
                double& value) const;

    SApiContext& m_context;
    EView m_view;
    SRoute m_route;
};

}  // namespace pdulinkd

#endif
