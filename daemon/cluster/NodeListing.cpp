/*
 * Builds two JSON texts from the same list of nodes: an object with a "nodes" array, and a bare
 * array of target groups. Both keep the order of the nodes they are given.
 */
#include "NodeListing.h"

#include "ClusterJson.h"

namespace pdulinkd {

namespace {
Json::Value addresses(const CNodeInfo& node)
{
    // Typed as an array from the start, so a node without addresses gives [] and not null.
    Json::Value list(Json::arrayValue);
    for (const std::string& s : node.m_http) list.append(s);
    return list;
}
}  // namespace

std::string CNodeListing::Nodes(const std::vector<CNodeInfo>& nodes,
                                const std::map<std::string, int>& devices)
{
    Json::Value list(Json::arrayValue);
    for (const CNodeInfo& node : nodes) {
        Json::Value v(Json::objectValue);
        v["node"] = node.m_sNode;
        v["site"] = node.m_sSite;
        v["http"] = addresses(node);
        v["draining"] = node.m_bDraining;
        v["started"] = static_cast<Json::Int64>(node.m_nStartedS);
        auto it = devices.find(node.m_sNode);
        // A node missing from the map holds no devices: with {"a": 3}, node "a" shows 3 and node
        // "b" shows 0.
        v["devices"] = it == devices.end() ? 0 : it->second;
        list.append(v);
    }
    Json::Value body(Json::objectValue);
    body["nodes"] = list;
    return CClusterJson::write(body);
}

std::string CNodeListing::PrometheusSd(const std::vector<CNodeInfo>& nodes)
{
    Json::Value groups(Json::arrayValue);
    for (const CNodeInfo& node : nodes) {
        Json::Value group(Json::objectValue);
        group["targets"] = addresses(node);
        group["labels"]["node"] = node.m_sNode;
        group["labels"]["site"] = node.m_sSite;
        groups.append(group);
    }
    return CClusterJson::write(groups);
}

}  // namespace pdulinkd
