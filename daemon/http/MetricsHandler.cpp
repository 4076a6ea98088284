/*
 * Sends the rendered metrics as plain text, to anyone when they are configured public and
 * otherwise to viewers and above.
 */
#include "MetricsHandler.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "../model/MetricsRender.h"
#include "RequestGuard.h"

namespace pdulinkd {

void CMetricsHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                    Poco::Net::HTTPServerResponse& response)
{
    // When public, the test stops here and authorize() is not called, so no 401 can be written.
    if (!m_context.metricsPublic &&
        !CRequestGuard::authorize(request, response, m_context.tokens, ERole::viewer))
        return;
    std::string text = m_context.metrics.render();
    response.setContentType("text/plain; version=0.0.4; charset=utf-8");
    response.sendBuffer(text.data(), text.size());
}

}  // namespace pdulinkd
