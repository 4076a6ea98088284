#ifndef PDULINKD_CLUSTER_NODESHANDLER_H
#define PDULINKD_CLUSTER_NODESHANDLER_H

#include <Poco/Net/HTTPRequestHandler.h>

#include "../http/ApiContext.h"
#include "../http/Route.h"

namespace pdulinkd {

class CClusterNode;

// GET /api/v1/cluster/nodes: the nodes alive now; ?format=prometheus-sd answers in the form of
// Prometheus's HTTP service discovery, so one scrape config finds every node's /metrics.
class CNodesHandler : public Poco::Net::HTTPRequestHandler {
public:
    CNodesHandler(SApiContext& api, const CClusterNode& node, SRoute route)
        : m_api(api), m_node(node), m_route(std::move(route))
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    SApiContext& m_api;
    const CClusterNode& m_node;
    SRoute m_route;
};

}  // namespace pdulinkd

#endif
