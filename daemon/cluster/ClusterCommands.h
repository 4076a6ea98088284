#ifndef PDULINKD_CLUSTER_CLUSTERCOMMANDS_H
#define PDULINKD_CLUSTER_CLUSTERCOMMANDS_H

#include "DeviceCommands.h"
#include "RemoteCalls.h"

namespace pdulinkd {

class CDeviceCache;

// The daemon's commands in a cluster: a device online here goes straight to the local
// commands; any other goes to pdu.cmd.<device>, where the node holding it answers, or nobody
// does and the result is "offline" at once. Either way with the deadline the command was made
// with. Owned by the cluster node.
class CClusterCommands : public IDeviceCommands {
public:
    CClusterCommands(const CDeviceCache& cache, IDeviceCommands& local,
                     CCommandRequester& requester);

    void switchOutlets(const std::string& id, int mask, bool on, SDeadline deadline,
                       Done done) override;
    void requestTelemetry(const std::string& id, SDeadline deadline, Done done) override;
    void disconnect(const std::string& id, SDeadline deadline, Done done) override;
    void stop() { m_remote.stop(); }

private:
    const CDeviceCache& m_cache;
    IDeviceCommands& m_local;
    CRemoteCalls m_remote;
};

}  // namespace pdulinkd

#endif
