#ifndef PDULINKD_CLUSTER_NODELISTING_H
#define PDULINKD_CLUSTER_NODELISTING_H

#include <map>
#include <string>
#include <vector>

#include "NodeLiveness.h"

namespace pdulinkd {

// The bodies of GET /api/v1/cluster/nodes: the cluster's own form, and with ?format=prometheus-sd
// the form of Prometheus's HTTP service discovery, one target group per node:
//   [{"targets":["10.0.0.5:8080"],"labels":{"node":"a","site":"hq"}}]
class CNodeListing {
public:
    // devices: how many devices each node holds now, by node name.
    static std::string Nodes(const std::vector<CNodeInfo>& nodes,
                             const std::map<std::string, int>& devices);
    static std::string PrometheusSd(const std::vector<CNodeInfo>& nodes);
};

}  // namespace pdulinkd

#endif
