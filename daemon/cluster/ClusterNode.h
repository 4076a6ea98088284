#ifndef PDULINKD_CLUSTER_CLUSTERNODE_H
#define PDULINKD_CLUSTER_CLUSTERNODE_H

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ClusterHook.h"
#include "CommandResponder.h"
#include "EventBus.h"
#include "NodeLiveness.h"
#include "OwnerDirectory.h"
#include "TaskThread.h"

namespace pdulinkd {

class CClusterCommands;
class CClusterDirectory;
class CClusterJobStore;
class CCommandRequester;
class CDrainer;
class CIdempotencyGuard;
class CJobAdopter;
class CJobBucket;
class CNatsLink;
struct SAuditRecord;
struct SEvent;

// One pdulinkd node of a cluster, behind the daemon's cluster hook. It owns the link to NATS
// and every cluster piece made on it, and ties them to the model the composition root hands
// over:
//   a local event    -> published on the site's subjects; a login also claims the device in
//                       the owner bucket, serves its command subject and takes up orphaned jobs;
//   a remote event   -> the hub, as another node's;
//   a command for a device held here, from another node -> the local commands;
//   a later login elsewhere -> the local connection is closed (pdu_disconnect);
//   a lost node      -> its devices are offline everywhere at once; the chores leader records
//                       them offline (node_lost) in the bucket and the stream.
// Work that talks to NATS runs on task threads of its own (device events; chores), never on the
// hub's publishers or libnats's threads.
class CClusterNode : public IClusterHook,
                     private ICommandHandler,
                     private IRemoteEventSink,
                     private IOwnerListener,
                     private INodeListener {
public:
    CClusterNode();
    ~CClusterNode() override;

    bool start(const SModelParts& parts, std::string& error) override;
    IDeviceCommands& commands() override;
    void runJobs(CJobRunner& runner) override;
    IDeviceDirectory& directory() override;
    IJobStore& jobs() override;
    void addRoutes(CRouter& router, SApiContext& api) override;
    void serving(const std::vector<std::string>& addresses) override;
    void stop() override;

    // For the HTTP handlers of the cluster's own routes.
    std::string nodesJson() const;
    std::string prometheusSd() const;
    int drain();
    CIdempotencyGuard& idempotency() { return *m_pIdempotency; }
    // The whole cluster's newest audit records; false when the stream cannot be read.
    bool clusterAudit(int nLimit, Json::Value& records);

private:
    void startParts(const SModelParts& parts);
    void forward(const SEvent& event);
    void forwardAudit(const SAuditRecord& record);
    void localEvent(const std::string& kind, const std::string& data, const std::string& id,
                    const Json::Value& v);
    void presence(const std::string& id, const Json::Value& data);
    void markLost(const std::string& node);
    std::vector<std::string> heldHere() const;
    void letGo(const std::string& id);

    void OnCommand(const std::string& sDevice, const std::string& sBody,
                   CCommandReply reply) override;
    void OnRemoteEvent(const CClusterEvent& event) override;
    void OnTakenOver(const std::string& sDevice, const COwnerRecord& record) override;
    void OnOwnerChange(const COwnerRecord& record) override;
    void OnNodeLost(const std::string& sNode) override;

    std::unique_ptr<SModelParts> m_parts;
    std::string m_sNode;
    std::string m_sSite;
    std::unique_ptr<CNatsLink> m_pLink;
    std::unique_ptr<CEventBus> m_pBus;
    std::unique_ptr<CJobBucket> m_pJobBucket;
    std::unique_ptr<CNodeLiveness> m_pLiveness;
    std::unique_ptr<COwnerDirectory> m_pOwners;
    std::unique_ptr<CCommandRequester> m_pRequester;
    std::unique_ptr<CClusterCommands> m_pCommands;
    std::unique_ptr<CClusterDirectory> m_pDirectory;
    std::unique_ptr<CClusterJobStore> m_pJobs;
    std::unique_ptr<CJobAdopter> m_pAdopter;
    std::unique_ptr<CIdempotencyGuard> m_pIdempotency;
    std::unique_ptr<CCommandResponder> m_pResponder;
    std::unique_ptr<CDrainer> m_pDrainer;
    std::atomic<bool>* m_pReady = nullptr;
    // Local device events, each device's in their order on the thread its identifier picks:
    // a login's claim waits for the bucket, and 5,000 logins must not queue behind one thread.
    static constexpr std::size_t kEventThreads = 8;
    CTaskThread& eventsOf(const std::string& id);
    std::array<CTaskThread, kEventThreads> m_events;
    CTaskThread m_chores;   // a lost node's devices and jobs
    // Set once every piece is made, cleared when stop() begins: the watches and the liveness
    // thread start calling in before the later pieces exist.
    std::atomic<bool> m_bRunning{false};
    mutable std::mutex m_mutex;
    std::set<std::string> m_letGo;   // devices closed here because another node took them
};

}  // namespace pdulinkd

#endif
