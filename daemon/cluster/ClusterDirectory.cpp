/*
 * Merges this node's directory with the owner records of other nodes into one summary per device.
 * list() and find() keep the same order of preference: online here, online at another node,
 * offline here, offline elsewhere. A change to one must be made in the other, or a device would
 * look different in the list and on its own.
 */
#include "ClusterDirectory.h"

#include <algorithm>
#include <map>

#include "NodeLiveness.h"
#include "OwnerDirectory.h"

namespace pdulinkd {

CClusterDirectory::CClusterDirectory(const IDeviceDirectory& local, const COwnerDirectory& owners,
                                     const CNodeLiveness& liveness, std::string node)
    : m_local(local), m_owners(owners), m_liveness(liveness), m_sNode(std::move(node))
{
}

SDeviceSummary CClusterDirectory::summaryOf(const COwnerRecord& record, bool nodeAlive)
{
    SDeviceSummary s;
    const Json::Value& info = record.m_info;
    s.id = record.m_sDevice;
    s.online = record.m_bOnline && nodeAlive;
    // info is const, so a missing member reads as null and is not inserted; asString() makes "" of
    // it.
    s.ip = info["ip"].asString();
    s.type = info["type"].asString();
    s.device = info["device"].asString();
    // Checked first because asDouble() throws on a value such as a string; a missing time becomes
    // 0.
    s.since = info["since"].isNumeric() ? info["since"].asDouble() : 0;
    s.lastSeen = info["last_seen"].isNumeric() ? info["last_seen"].asDouble() : 0;
    s.node = record.m_sNode;
    return s;
}

// A device this node holds is listed as the local directory sees it; one it held before and
// that another node holds now, as the owner bucket says.
std::vector<SDeviceSummary> CClusterDirectory::list() const
{
    std::map<std::string, SDeviceSummary> byId;
    std::map<std::string, bool> alive;
    for (const COwnerRecord& r : m_owners.Snapshot()) {
        // This node's own devices come from m_local below, not from their owner records.
        if (r.m_sNode == m_sNode) continue;
        auto it = alive.find(r.m_sNode);
        // Asked once per node and kept for this listing, so that all devices of a node get the
        // same answer.
        if (it == alive.end()) it = alive.emplace(r.m_sNode, m_liveness.Alive(r.m_sNode)).first;
        byId[r.m_sDevice] = summaryOf(r, it->second);
    }
    for (SDeviceSummary& s : m_local.list()) {
        auto it = byId.find(s.id);
        // A device offline here but online at another node keeps the other's entry; offline in
        // both, the local one replaces it.
        if (s.online || it == byId.end() || !it->second.online) byId[s.id] = std::move(s);
    }
    std::vector<SDeviceSummary> out;
    out.reserve(byId.size());
    for (auto& [id, s] : byId) out.push_back(std::move(s));
    return out;
}

std::optional<SDeviceSummary> CClusterDirectory::find(const std::string& id) const
{
    std::optional<SDeviceSummary> local = m_local.find(id);
    if (local && local->online) return local;
    COwnerRecord r;
    if (m_owners.Find(id, r) && r.m_sNode != m_sNode) {
        SDeviceSummary remote = summaryOf(r, m_liveness.Alive(r.m_sNode));
        if (!local || remote.online) return remote;
    }
    return local;
}

}  // namespace pdulinkd
