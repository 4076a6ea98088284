/*
 * Starts the node's drain for an admin and replies with the device count drain() returns; a
 * request that fails authorization returns before anything is started.
 */
#include "DrainHandler.h"

#include <json/value.h>

#include "../http/HttpReply.h"
#include "../http/RequestGuard.h"
#include "ClusterNode.h"

namespace pdulinkd {

void CDrainHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                  Poco::Net::HTTPServerResponse& response)
{
    if (!CRequestGuard::authorize(request, response, m_api.tokens, ERole::admin)) return;
    Json::Value body(Json::objectValue);
    body["draining"] = true;
    body["devices"] = m_node.drain();
    CHttpReply::json(response, 202, body);
}

}  // namespace pdulinkd
