/*
 * Answers liveness and readiness probes with one handler, told apart by a flag. The liveness form
 * never looks at the shared atomic, so it says 200 whatever the device port does; readiness turns
 * to 503 while that is false.
 */
#include "HealthHandler.h"

#include <Poco/Net/HTTPServerResponse.h>

#include "HttpReply.h"

namespace pdulinkd {

void CHealthHandler::handleRequest(Poco::Net::HTTPServerRequest&,
                                   Poco::Net::HTTPServerResponse& response)
{
    if (m_bReadiness && !m_ready.load()) {
        CHttpReply::error(response, 503, "unavailable", "the device port is not listening");
        return;
    }
    Json::Value body(Json::objectValue);
    body["status"] = m_bReadiness ? "ready" : "ok";
    if (m_bReadiness) {
        Json::Value& limit = body["max_connections"];
        limit["configured"] = m_connections.configured;
        limit["serving"] = m_connections.serving;
        limit["open_file_limit"] = static_cast<Json::Int64>(m_connections.openFileLimit);
    }
    CHttpReply::json(response, 200, body);
}

}  // namespace pdulinkd
