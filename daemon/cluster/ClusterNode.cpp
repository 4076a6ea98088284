#include "ClusterNode.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "../config/Config.h"
#include "../http/ApiContext.h"
#include "Audit.h"
#include "BusCodec.h"
#include "ClusterAudit.h"
#include "ClusterCommands.h"
#include "ClusterDirectory.h"
#include "ClusterJobStore.h"
#include "ClusterJson.h"
#include "ClusterLog.h"
#include "ClusterRoutes.h"
#include "ClusterStream.h"
#include "Clock.h"
#include "CommandCodec.h"
#include "CommandRequester.h"
#include "DeviceCache.h"
#include "DeviceCommands.h"
#include "DeviceDirectory.h"
#include "Drainer.h"
#include "Event.h"
#include "EventHub.h"
#include "IdempotencyGuard.h"
#include "JobAdopter.h"
#include "JobBucket.h"
#include "MetricsRender.h"
#include "NatsLink.h"
#include "NodeListing.h"

namespace pdulinkd {

namespace {
// Replicas of the stream and buckets: three where the cluster has them, fewer for a smaller one.
int replicasFor(const SClusterConfig& config)
{
    return std::min<int>(3, static_cast<int>(config.nats.size()));
}

Json::Value infoOf(const SDeviceSummary& s)
{
    Json::Value v(Json::objectValue);
    v["ip"] = s.ip;
    v["type"] = s.type;
    v["device"] = s.device;
    v["since"] = s.since;
    v["last_seen"] = s.lastSeen;
    return v;
}

void ignore(const SCommandResult&) {}

// How long a dead node's job waits for its device: PDULINKD_CLUSTER_JOB_DEADLINE_S (1 to 3600
// seconds) where tests or a site need it shorter or longer, 30 s otherwise.
double jobDeadlineS()
{
    const char* text = std::getenv("PDULINKD_CLUSTER_JOB_DEADLINE_S");
    if (!text || !*text) return CJobAdopter::kAdoptWindowS;
    char* end = nullptr;
    double seconds = std::strtod(text, &end);
    if (*end != '\0' || !(seconds >= 1 && seconds <= 3600))
        throw std::runtime_error("PDULINKD_CLUSTER_JOB_DEADLINE_S must be 1 to 3600 seconds");
    return seconds;
}

std::string presenceOnline(const SDeviceSummary& s)
{
    Json::Value v = infoOf(s);
    v["id"] = s.id;
    v["online"] = true;
    v["time"] = nowUnix();
    return CClusterJson::write(v);
}
}  // namespace

std::unique_ptr<IClusterHook> makeClusterHook()
{
    return std::make_unique<CClusterNode>();
}

CClusterNode::CClusterNode() = default;

CClusterNode::~CClusterNode() { stop(); }

bool CClusterNode::start(const SModelParts& parts, std::string& error)
{
    try {
        startParts(parts);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        stop();
        return false;
    }
}

// In dependency order; stop() takes them down in the reverse one.
void CClusterNode::startParts(const SModelParts& parts)
{
    m_parts = std::make_unique<SModelParts>(parts);
    const SClusterConfig& config = parts.config;
    m_sNode = config.node;
    m_sSite = config.site;
    int nReplicas = replicasFor(config);
    CNatsLinkOptions options;
    options.m_servers = config.nats;
    options.m_sName = "pdulinkd " + m_sNode;
    m_pLink = std::make_unique<CNatsLink>(options);
    CClusterStream::Ensure(*m_pLink, m_sSite, nReplicas);
    m_pJobBucket = std::make_unique<CJobBucket>(*m_pLink, nReplicas, m_sNode);
    m_pIdempotency = std::make_unique<CIdempotencyGuard>(*m_pLink, nReplicas);
    CNodeInfo self{m_sNode, m_sSite, {}, false, static_cast<std::int64_t>(nowUnix())};
    m_pLiveness = std::make_unique<CNodeLiveness>(*m_pLink, self, nReplicas,
                                                  static_cast<INodeListener&>(*this));
    m_pOwners = std::make_unique<COwnerDirectory>(*m_pLink, m_sNode, nReplicas,
                                                  static_cast<IOwnerListener&>(*this));
    m_pOwners->WaitInitial(std::chrono::seconds(10));
    m_pJobBucket->WaitInitial(std::chrono::seconds(10));
    m_pRequester = std::make_unique<CCommandRequester>(*m_pLink);
    m_pCommands = std::make_unique<CClusterCommands>(parts.cache, parts.localCommands,
                                                     *m_pRequester);
    m_pDirectory = std::make_unique<CClusterDirectory>(parts.localDirectory, *m_pOwners,
                                                       *m_pLiveness, m_sNode);
    m_pJobs = std::make_unique<CClusterJobStore>(parts.localJobs, *m_pJobBucket, m_sNode);
    m_pJobBucket->OnCancelled(
        [this](const Json::Value& job) { m_pJobs->cancelledElsewhere(job["id"].asString()); });
    m_pAdopter = std::make_unique<CJobAdopter>(*m_pJobBucket, *m_pJobs, parts.cache,
                                               *m_pLiveness, parts.hub, jobDeadlineS());
    m_pResponder =
        std::make_unique<CCommandResponder>(*m_pLink, static_cast<ICommandHandler&>(*this));
    m_pBus = std::make_unique<CEventBus>(*m_pLink, m_sSite, m_sNode,
                                         static_cast<IRemoteEventSink&>(*this));
    m_pDrainer = std::make_unique<CDrainer>(
        [this] { return heldHere(); },
        [this](const std::string& id) { letGo(id); });
    parts.hub.setForwarder([this](const SEvent& event) { forward(event); });
    parts.audit.setForwarder([this](const SAuditRecord& record) { forwardAudit(record); });
    // Devices that logged in before the forwarder was set.
    for (const SDeviceSummary& s : parts.localDirectory.list())
        if (s.online) eventsOf(s.id).post([this, s] {
            m_pOwners->Claim(s.id, infoOf(s));
            m_pResponder->Serve(s.id);
        });
    m_bRunning = true;
    clusterLog("node " + m_sNode + " of site " + m_sSite + " joined through " +
               std::to_string(config.nats.size()) + " NATS server(s)");
}

void CClusterNode::stop()
{
    m_bRunning = false;
    if (m_parts) m_parts->hub.setForwarder(nullptr);
    if (m_parts) m_parts->audit.setForwarder(nullptr);
    for (CTaskThread& t : m_events) t.stop();
    m_chores.stop();
    m_pDrainer.reset();
    if (m_pCommands) m_pCommands->stop();
    m_pBus.reset();
    m_pResponder.reset();
    if (m_pAdopter) m_pAdopter->stop();
    m_pAdopter.reset();
    m_pLiveness.reset();
    m_pOwners.reset();
    m_pIdempotency.reset();
    m_pJobBucket.reset();
    m_pLink.reset();
}

IDeviceCommands& CClusterNode::commands() { return *m_pCommands; }
void CClusterNode::runJobs(CJobRunner& runner) { m_pAdopter->runWith(runner); }
IDeviceDirectory& CClusterNode::directory() { return *m_pDirectory; }
IJobStore& CClusterNode::jobs() { return *m_pJobs; }

void CClusterNode::addRoutes(CRouter& router, SApiContext& api)
{
    m_pReady = &api.ready;
    CClusterRoutes::add(router, api, *this);
    // The HTTP servers that scrape stop before stop() lets the link go.
    api.metrics.addSection([this](std::string& out) { m_pLink->Rejects().render(out); });
}

void CClusterNode::serving(const std::vector<std::string>& addresses)
{
    m_pLiveness->SetHttp(addresses);
}

std::vector<std::string> CClusterNode::heldHere() const
{
    std::vector<std::string> ids;
    for (const SDeviceSummary& s : m_parts->localDirectory.list())
        if (s.online) ids.push_back(s.id);
    return ids;
}

std::string CClusterNode::nodesJson() const
{
    std::map<std::string, int> devices;
    for (const SDeviceSummary& s : m_pDirectory->list())
        if (s.online) ++devices[s.node.empty() ? m_sNode : s.node];
    return CNodeListing::Nodes(m_pLiveness->Nodes(), devices);
}

std::string CClusterNode::prometheusSd() const
{
    return CNodeListing::PrometheusSd(m_pLiveness->Nodes());
}

// The balancer stops sending devices here once /readyz fails; those it still sends are closed
// by later steps of the drain too.
int CClusterNode::drain()
{
    if (m_pReady) *m_pReady = false;
    m_pLiveness->SetDraining(true);
    return m_pDrainer->Start();
}

CTaskThread& CClusterNode::eventsOf(const std::string& id)
{
    return m_events[std::hash<std::string>()(id) % kEventThreads];
}

void CClusterNode::forward(const SEvent& event)
{
    // This node's own event, read back from the text the hub keeps.
    SBusRead<Json::Value> read = CClusterJson::read(EBusKind::event, event.data);
    if (!read) return;
    const Json::Value v = std::move(*read.value);
    std::string id = event.kind == "job" ? v["device"].asString() : v["id"].asString();
    if (id.empty()) return;
    std::string kind = event.kind;
    std::string data = event.data;
    eventsOf(id).post([this, kind, data, id, v] { localEvent(kind, data, id, v); });
}

// On the device's event thread, so a device's records reach the stream in their order and the
// switching thread never waits for NATS.
void CClusterNode::forwardAudit(const SAuditRecord& record)
{
    if (record.device.empty()) return;
    std::string body = CClusterAudit::Body(record, m_sNode);
    std::string id = record.device;
    eventsOf(id).post([this, id, body] { m_pBus->Publish(id, "audit", body); });
}

bool CClusterNode::clusterAudit(int nLimit, Json::Value& records)
{
    try {
        records = CClusterAudit::Newest(*m_pLink, m_sSite, nLimit);
        return true;
    } catch (const std::exception& e) {
        clusterLog(std::string("audit read: ") + e.what());
        return false;
    }
}

void CClusterNode::localEvent(const std::string& kind, const std::string& data,
                              const std::string& id, const Json::Value& v)
{
    if (kind == "presence") {
        bool bLetGo = false;
        if (!v["online"].asBool()) {
            std::lock_guard<std::mutex> lock(m_mutex);
            bLetGo = m_letGo.erase(id) > 0;
        }
        presence(id, v);
        // The node that took the device announces it; this one's offline would only confuse.
        if (bLetGo) return;
    }
    m_pBus->Publish(id, kind, data);
}

void CClusterNode::presence(const std::string& id, const Json::Value& data)
{
    if (data["online"].asBool()) {
        SDeviceSummary s;
        if (std::optional<SDeviceSummary> found = m_parts->localDirectory.find(id)) s = *found;
        m_pOwners->Claim(id, infoOf(s));
        m_pResponder->Serve(id);
        m_pAdopter->adopt(id);
        return;
    }
    m_pResponder->Withdraw(id);
    m_pOwners->Release(id, data["reason"].asString());
}

void CClusterNode::OnCommand(const std::string& sDevice, const std::string& sBody,
                             CCommandReply reply)
{
    SBusRead<SRemoteCommand> read = CBusCodec::readCommand(sBody);
    auto answer = [reply](const SCommandResult& r) { reply.Send(CCommandCodec::result(r)); };
    if (!read) {
        m_pLink->Rejects().note(EBusKind::command, read.reason,
                                CCommandResponder::Subject(sDevice));
        SCommandResult r;
        r.kind = SCommandResult::EKind::error;
        r.code = -1;
        r.message = "a command this node cannot read";
        return answer(r);
    }
    const SRemoteCommand& c = *read.value;
    IDeviceCommands& local = m_parts->localCommands;
    const SDeadline deadline = SDeadline::in(c.leftMs / 1000.0);
    switch (c.op) {
    case SRemoteCommand::EOp::switchOutlets:
        local.switchOutlets(sDevice, c.mask, c.on, deadline, answer);
        break;
    case SRemoteCommand::EOp::telemetry: local.requestTelemetry(sDevice, deadline, answer); break;
    case SRemoteCommand::EOp::disconnect: local.disconnect(sDevice, deadline, answer); break;
    }
}

// Every node makes its own node_lost presence for a lost node's devices (markLost); the chores
// leader's copy is for the stream. What the hub gets is this node's own rendering of the
// members read, so nothing of the sender's text (a line feed least of all) reaches a client.
void CClusterNode::OnRemoteEvent(const CClusterEvent& event)
{
    // Other nodes' audit records are read from the stream (GET /api/v1/audit), not events.
    if (event.m_sKind == "audit") return;
    SBusRead<Json::Value> read =
        CBusCodec::readEvent(event.m_sKind, event.m_sDevice, event.m_sBody);
    if (!read)
        return m_pLink->Rejects().note(EBusKind::event, read.reason,
                                       CEventBus::Subject(m_sSite, event.m_sDevice, event.m_sKind));
    const Json::Value& data = *read.value;
    if (event.m_sKind == "presence" && data["reason"] == "node_lost") return;
    m_parts->hub.publishRemote(event.m_sKind, data, event.m_sNode);
}

void CClusterNode::OnTakenOver(const std::string& sDevice, const COwnerRecord&)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_letGo.insert(sDevice);
    }
    // The subject goes first, before the connection's end comes round as an offline presence:
    // commands go to the new node from now on.
    eventsOf(sDevice).post([this, sDevice] { m_pResponder->Withdraw(sDevice); });
    letGo(sDevice);
}

// The connection must close even behind a queue of slow commands: the housekeeping deadline.
void CClusterNode::letGo(const std::string& id)
{
    m_parts->localCommands.disconnect(id, SDeadline::in(budget::kHousekeepingQueueS), &ignore);
}

// This node was thought lost (cut off from NATS for longer than the liveness window) and a
// survivor recorded its devices offline: those it still holds are claimed again.
void CClusterNode::OnOwnerChange(const COwnerRecord& record)
{
    if (record.m_sNode != m_sNode || record.m_bOnline || record.m_sReason != "node_lost") return;
    const std::string id = record.m_sDevice;
    eventsOf(id).post([this, id] {
        if (!m_bRunning) return;
        std::optional<SDeviceSummary> s = m_parts->localDirectory.find(id);
        if (!s || !s->online) return;
        m_pOwners->Claim(id, infoOf(*s));
        m_pBus->Publish(id, "presence", presenceOnline(*s));
    });
}

void CClusterNode::OnNodeLost(const std::string& sNode)
{
    clusterLog("node " + sNode + " is lost");
    // Before this node runs, its listing shows the lost node's devices offline all the same;
    // the bucket is the chores leader's.
    if (m_bRunning) m_chores.post([this, sNode] { markLost(sNode); });
}

// Every node shows the lost node's devices offline at once (its directory asks the liveness);
// the chores leader alone records it, so the bucket and the stream get it once.
void CClusterNode::markLost(const std::string& node)
{
    m_pAdopter->nodeLost(node);
    bool bLeader = m_pLiveness->LeadsChores();
    for (const COwnerRecord& r : m_pOwners->Snapshot()) {
        if (r.m_sNode != node || !r.m_bOnline) continue;
        Json::Value data(Json::objectValue);
        data["id"] = r.m_sDevice;
        data["online"] = false;
        data["ip"] = r.m_info["ip"].asString();
        data["reason"] = "node_lost";
        data["time"] = nowUnix();
        data["node"] = node;
        m_parts->hub.publishRemote("presence", data, node);
        if (bLeader && m_pOwners->MarkLost(r, "node_lost"))
            m_pBus->Publish(r.m_sDevice, "presence", CClusterJson::write(data));
    }
}

}  // namespace pdulinkd
