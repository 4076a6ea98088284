#ifndef PDULINKD_CLUSTER_HOOK_H
#define PDULINKD_CLUSTER_HOOK_H

#include <memory>
#include <string>
#include <vector>

namespace pdulinkd {

class CAudit;
class CDeviceCache;
class CRouter;
struct SApiContext;
class CEventHub;
class CJobRunner;
class IDeviceCommands;
class IDeviceDirectory;
class IJobStore;
struct SClusterConfig;

// The model pieces of this process, as the composition root hands them to a cluster. They
// live until after IClusterHook::stop() returns.
struct SModelParts {
    const SClusterConfig& config;
    CDeviceCache& cache;
    CEventHub& hub;
    IDeviceCommands& localCommands;
    IDeviceDirectory& localDirectory;
    IJobStore& localJobs;
    CAudit& audit;
};

// What a cluster adds to one pdulinkd. The composition root calls start() once, after the
// device port listens and before the HTTP API starts, then serves the API through commands(),
// directory() and jobs() (each may return the local piece it wraps), and calls stop() after
// the HTTP API stopped and before the device service stops. Events: the cluster sets the
// hub's forwarder in start() and feeds remote events through CEventHub::publishRemote.
class IClusterHook {
public:
    virtual ~IClusterHook() = default;
    // False with a reason (no secret in it) when the cluster cannot run; pdulinkd then exits.
    virtual bool start(const SModelParts& parts, std::string& error) = 0;
    virtual IDeviceCommands& commands() = 0;
    virtual IDeviceDirectory& directory() = 0;
    virtual IJobStore& jobs() = 0;
    // The job runner the composition root made on commands() and jobs(), given before the
    // HTTP API starts: the jobs the cluster takes up from lost nodes run on it, so that one
    // step machine runs every job here and a cancel reaches each alike. Jobs found before it
    // is given wait for it.
    virtual void runJobs(CJobRunner& runner) = 0;
    // The cluster's own API paths (nodes, drain), added to the router before the HTTP servers
    // start; the only place a cluster meets the HTTP layer.
    virtual void addRoutes(CRouter& router, SApiContext& context) = 0;
    // The HTTP servers listen on these "host:port" (told to the other nodes and to Prometheus).
    virtual void serving(const std::vector<std::string>& addresses) = 0;
    virtual void stop() = 0;
};

// Defined by daemon/cluster/ when it is built in (its CMakeLists.txt defines the target
// pdulinkd_cluster); otherwise by NoCluster.cpp, which returns null so that a config with a
// [cluster] section fails its check.
std::unique_ptr<IClusterHook> makeClusterHook();

}  // namespace pdulinkd

#endif
