#ifndef PDULINKD_CLUSTER_CLUSTERROUTES_H
#define PDULINKD_CLUSTER_CLUSTERROUTES_H

namespace pdulinkd {

class CClusterNode;
class CRouter;
struct SApiContext;

// The cluster's own API, added to the daemon's router before the HTTP servers start:
//   GET  /api/v1/cluster/nodes[?format=prometheus-sd]   viewer
//   POST /api/v1/node/drain                              admin
// and the two power requests again, in front of the daemon's handler, for Idempotency-Key.
class CClusterRoutes {
public:
    static void add(CRouter& router, SApiContext& api, CClusterNode& node);
};

}  // namespace pdulinkd

#endif
