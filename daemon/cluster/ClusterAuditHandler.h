#ifndef PDULINKD_CLUSTER_CLUSTERAUDITHANDLER_H
#define PDULINKD_CLUSTER_CLUSTERAUDITHANDLER_H

#include <Poco/Net/HTTPRequestHandler.h>

#include "../http/ApiContext.h"
#include "../http/Route.h"

namespace pdulinkd {

class CClusterNode;

// GET /api/v1/audit (admin) on a cluster node: the whole cluster's audit from the site's stream,
// newest first, ?limit=1..10000 (100 unless told); ?scope=node answers this node's own records
// from memory, as a single pdulinkd does.
class CClusterAuditHandler : public Poco::Net::HTTPRequestHandler {
public:
    CClusterAuditHandler(SApiContext& api, CClusterNode& node, SRoute route)
        : m_api(api), m_node(node), m_route(std::move(route))
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    SApiContext& m_api;
    CClusterNode& m_node;
    SRoute m_route;
};

}  // namespace pdulinkd

#endif
