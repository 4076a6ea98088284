#ifndef PDULINKD_CLUSTER_CLUSTERDIRECTORY_H
#define PDULINKD_CLUSTER_CLUSTERDIRECTORY_H

#include "DeviceDirectory.h"

namespace pdulinkd {

class CNodeLiveness;
class COwnerDirectory;
struct COwnerRecord;

// The fleet as any node lists it: this node's devices from its own directory, every other
// device from the owner bucket every node follows. A device whose node is no longer alive
// shows offline even before a survivor has written so. Owned by the cluster node.
class CClusterDirectory : public IDeviceDirectory {
public:
    CClusterDirectory(const IDeviceDirectory& local, const COwnerDirectory& owners,
                      const CNodeLiveness& liveness, std::string node);

    std::vector<SDeviceSummary> list() const override;
    std::optional<SDeviceSummary> find(const std::string& id) const override;

    static SDeviceSummary summaryOf(const COwnerRecord& record, bool nodeAlive);

private:
    const IDeviceDirectory& m_local;
    const COwnerDirectory& m_owners;
    const CNodeLiveness& m_liveness;
    std::string m_sNode;
};

}  // namespace pdulinkd

#endif
