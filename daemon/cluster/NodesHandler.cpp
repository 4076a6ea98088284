/*
 * Answers with the cluster's nodes as JSON, in the form the "format" query parameter selects; the
 * request passes authorization for the viewer role first.
 */
#include "NodesHandler.h"

#include <Poco/Net/HTTPServerResponse.h>

#include "../http/HttpReply.h"
#include "../http/RequestGuard.h"
#include "ClusterNode.h"

namespace pdulinkd {

void CNodesHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                  Poco::Net::HTTPServerResponse& response)
{
    if (!CRequestGuard::authorize(request, response, m_api.tokens, ERole::viewer)) return;
    auto format = m_route.query.find("format");
    std::string text;
    if (format == m_route.query.end()) {
        text = m_node.nodesJson();
    } else if (format->second == "prometheus-sd") {
        text = m_node.prometheusSd();
    } else {
        // Any other value, an empty one included, is refused, so a misspelt format does not
        // silently get the default form.
        return CHttpReply::error(response, 400, "bad_request",
                                 "format is \"prometheus-sd\" or left out");
    }
    text += '\n';
    response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("application/json");
    response.set("Cache-Control", "no-store");
    response.sendBuffer(text.data(), text.size());
}

}  // namespace pdulinkd
