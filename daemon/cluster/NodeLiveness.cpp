#include "NodeLiveness.h"

#include "BusCodec.h"
#include "ClusterJson.h"
#include "NatsLink.h"
#include "SubjectToken.h"

namespace pdulinkd {

namespace {
constexpr auto kCheck = std::chrono::milliseconds(250);

Json::Value toJson(const CNodeInfo& info)
{
    Json::Value v(Json::objectValue);
    v["node"] = info.m_sNode;
    v["site"] = info.m_sSite;
    v["http"] = Json::Value(Json::arrayValue);
    for (const std::string& s : info.m_http) v["http"].append(s);
    v["draining"] = info.m_bDraining;
    v["started"] = static_cast<Json::Int64>(info.m_nStartedS);
    return v;
}
}  // namespace

CNodeLiveness::CNodeLiveness(CNatsLink& link, const CNodeInfo& self, int nReplicas,
                             INodeListener& listener)
    : m_link(link), m_bucket(link, {kBucket, 1, kTtl.count(), nReplicas}), m_listener(listener),
      m_self(self)
{
    beat();
    m_pWatch = std::make_unique<CKvWatch>(m_bucket, static_cast<IKvListener&>(*this));
    m_thread = std::thread(&CNodeLiveness::run, this);
}

CNodeLiveness::~CNodeLiveness()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    m_thread.join();
    m_pWatch.reset();
    // Leaving in order: the others need not wait for the entry to expire. A failure here only
    // means they do.
    try {
        m_bucket.Delete(CSubjectToken::Encode(m_self.m_sNode));
    } catch (const std::exception&) {
    }
}

std::vector<CNodeInfo> CNodeLiveness::Nodes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<CNodeInfo> out;
    bool bSelfAdded = false;
    for (const auto& [name, peer] : m_peers) {
        if (!bSelfAdded && m_self.m_sNode < name) {
            out.push_back(m_self);
            bSelfAdded = true;
        }
        if (!peer.m_bLost) out.push_back(peer.m_info);
    }
    if (!bSelfAdded) out.push_back(m_self);
    return out;
}

bool CNodeLiveness::Alive(const std::string& sNode) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (sNode == m_self.m_sNode) return true;
    auto it = m_peers.find(sNode);
    return it != m_peers.end() && !it->second.m_bLost;
}

bool CNodeLiveness::LeadsChores() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [name, peer] : m_peers)
        if (!peer.m_bLost && name < m_self.m_sNode) return false;
    return true;
}

void CNodeLiveness::SetDraining(bool bDraining)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_self.m_bDraining = bDraining;
    }
    beat();
}

void CNodeLiveness::SetHttp(const std::vector<std::string>& addresses)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_self.m_http = addresses;
    }
    beat();
}

// A value that cannot be read is dropped, not taken for a leave: the node it names stays as
// its last beat left it, and is lost when its beats stop.
void CNodeLiveness::OnChange(const CKvChange& change)
{
    if (change.m_bDeleted) {
        std::string sNode;
        if (!CSubjectToken::Decode(change.m_sKey, sNode)) return;
        bool bLost = false;
        {
            // An orderly leave: lost at once, no waiting for the entry to expire.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_peers.find(sNode);
            if (it == m_peers.end() || it->second.m_bLost) return;
            it->second.m_bLost = bLost = true;
        }
        if (bLost) m_listener.OnNodeLost(sNode);
        return;
    }
    SBusRead<CNodeInfo> read = CBusCodec::readNode(change.m_sKey, change.m_sValue);
    if (!read)
        return m_link.Rejects().note(EBusKind::node, read.reason, m_bucket.Subject(change.m_sKey));
    const CNodeInfo& info = *read.value;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (info.m_sNode == m_self.m_sNode) {
        m_selfEcho = std::chrono::steady_clock::now();
        return;
    }
    Peer& peer = m_peers[info.m_sNode];
    peer.m_info = info;
    peer.m_seen = std::chrono::steady_clock::now();
    peer.m_bLost = false;
}

void CNodeLiveness::beat()
{
    CNodeInfo self;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        self = m_self;
    }
    // A missed beat (NATS between servers) is made up by the next one, kLostAfter allows three.
    try {
        m_bucket.Put(CSubjectToken::Encode(self.m_sNode), CClusterJson::write(toJson(self)));
    } catch (const std::exception&) {
    }
}

std::vector<std::string> CNodeLiveness::expired()
{
    std::vector<std::string> lost;
    auto now = std::chrono::steady_clock::now();
    // Unless this node's own heartbeat came back through the watch lately, the silence says
    // nothing of the others: the link is down, or the bucket is electing a new leader after a
    // NATS server left. Once it works again they get the whole window again.
    if (!m_link.Connected() || now - m_selfEcho > kSelfEchoWithin) {
        for (auto& [name, peer] : m_peers) peer.m_seen = now;
        return lost;
    }
    for (auto& [name, peer] : m_peers) {
        if (peer.m_bLost || now - peer.m_seen < kLostAfter) continue;
        peer.m_bLost = true;
        lost.push_back(name);
    }
    return lost;
}

void CNodeLiveness::run()
{
    auto nextBeat = std::chrono::steady_clock::now() + kBeat;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_cv.wait_for(lock, kCheck, [this] { return m_bStop; })) {
        std::vector<std::string> lost = expired();
        bool bBeat = std::chrono::steady_clock::now() >= nextBeat;
        lock.unlock();
        for (const std::string& sNode : lost) m_listener.OnNodeLost(sNode);
        if (bBeat) {
            beat();
            nextBeat = std::chrono::steady_clock::now() + kBeat;
        }
        lock.lock();
    }
}

}  // namespace pdulinkd
