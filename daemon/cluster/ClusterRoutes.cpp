/*
 * Hands the router factory lambdas that hold the API context and the node by reference, so both
 * must outlive the router's use of them.
 */
#include "ClusterRoutes.h"

#include "../http/IdempotentPowerHandler.h"
#include "../http/Router.h"
#include "ClusterAuditHandler.h"
#include "ClusterNode.h"
#include "DrainHandler.h"
#include "IdempotencyGuard.h"
#include "NodesHandler.h"

namespace pdulinkd {

void CClusterRoutes::add(CRouter& router, SApiContext& api, CClusterNode& node)
{
    router.add({"api", "v1", "cluster", "nodes"}, "GET",
               [&api, &node](const SRoute& r) { return new CNodesHandler(api, node, r); });
    router.add({"api", "v1", "node", "drain"}, "POST",
               [&api, &node](const SRoute&) { return new CDrainHandler(api, node); });
    // The audit and nodes handlers also get the matched route; the drain handler takes nothing
    // from it.
    router.add({"api", "v1", "audit"}, "GET", [&api, &node](const SRoute& r) {
        return new CClusterAuditHandler(api, node, r);
    });
    CIdempotentPowerHandler::route(router, api, node.idempotency());
}

}  // namespace pdulinkd
