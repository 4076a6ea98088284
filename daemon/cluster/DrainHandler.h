#ifndef PDULINKD_CLUSTER_DRAINHANDLER_H
#define PDULINKD_CLUSTER_DRAINHANDLER_H

#include <Poco/Net/HTTPRequestHandler.h>

#include "../http/ApiContext.h"

namespace pdulinkd {

class CClusterNode;

// POST /api/v1/node/drain (admin): this node stops being ready and closes its device
// connections a few at a time; 202 with how many it held.
class CDrainHandler : public Poco::Net::HTTPRequestHandler {
public:
    CDrainHandler(SApiContext& api, CClusterNode& node) : m_api(api), m_node(node) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    SApiContext& m_api;
    CClusterNode& m_node;
};

}  // namespace pdulinkd

#endif
