/*
 * Replies with the name and role of the token that CRequestGuard accepts; without one it writes
 * nothing itself, the guard having been given the response.
 */
#include "WhoamiHandler.h"

#include <json/value.h>

#include "HttpReply.h"
#include "RequestGuard.h"

namespace pdulinkd {

void CWhoamiHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                   Poco::Net::HTTPServerResponse& response)
{
    auto who = CRequestGuard::authorize(request, response, m_context.tokens, ERole::viewer);
    if (!who) return;
    Json::Value body(Json::objectValue);
    body["name"] = who->name;
    body["role"] = roleName(who->role);
    CHttpReply::json(response, 200, body);
}

}  // namespace pdulinkd
