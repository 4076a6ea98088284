#include "ClusterAuditHandler.h"

#include <cstdlib>

#include "../http/HttpReply.h"
#include "../http/RequestGuard.h"
#include "Audit.h"
#include "ClusterNode.h"

namespace pdulinkd {

void CClusterAuditHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response)
{
    if (!CRequestGuard::authorize(request, response, m_api.tokens, ERole::admin)) return;
    long limit = 100;
    auto it = m_route.query.find("limit");
    if (it != m_route.query.end()) {
        char* end = nullptr;
        limit = std::strtol(it->second.c_str(), &end, 10);
        if (it->second.empty() || *end != '\0' || limit < 1 || limit > 10000)
            return CHttpReply::error(response, 400, "bad_request", "limit must be 1 to 10000");
    }
    auto scope = m_route.query.find("scope");
    if (scope != m_route.query.end() && scope->second != "node")
        return CHttpReply::error(response, 400, "bad_request", "scope is \"node\" or left out");
    if (scope != m_route.query.end())
        return CHttpReply::json(response, 200, m_api.audit.toJson(static_cast<std::size_t>(limit)));
    Json::Value records;
    if (!m_node.clusterAudit(static_cast<int>(limit), records))
        return CHttpReply::error(response, 503, "unavailable",
                                 "the cluster's audit cannot be read now; ?scope=node gives this node's");
    CHttpReply::json(response, 200, records);
}

}  // namespace pdulinkd
