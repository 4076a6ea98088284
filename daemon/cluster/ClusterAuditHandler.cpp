/*
 * Answers an audit request once role, limit and scope have been checked, in that order; the first
 * check that fails ends the request. The scope then picks the source, this node's memory or the
 * cluster's stream.
 */
#include "ClusterAuditHandler.h"

#include "../http/HttpReply.h"
#include "../http/JobsHandler.h"
#include "../http/RequestGuard.h"
#include "Audit.h"
#include "ClusterNode.h"

namespace pdulinkd {

void CClusterAuditHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response)
{
    if (!CRequestGuard::authorize(request, response, m_api.tokens, ERole::admin)) return;
    long limit = 0;
    if (!CAuditHandler::readLimit(m_route, response, limit)) return;
    auto scope = m_route.query.find("scope");
    // Past this check a scope that is present can only be "node", so the next test need not
    // compare the value again.
    if (scope != m_route.query.end() && scope->second != "node")
        return CHttpReply::error(response, 400, "bad_request", "scope is \"node\" or left out");
    if (scope != m_route.query.end())
        return CHttpReply::json(response, 200, m_api.audit.toJson(static_cast<std::size_t>(limit)));
    Json::Value records;
    // A failed read is answered with 503 and not with this node's records, which a client would
    // take for the whole cluster's.
    if (!m_node.clusterAudit(static_cast<int>(limit), records))
        return CHttpReply::error(response, 503, "unavailable",
                                 "the cluster's audit cannot be read now; ?scope=node gives this node's");
    CHttpReply::json(response, 200, records);
}

}  // namespace pdulinkd
