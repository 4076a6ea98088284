/*
 * Keeps a local map of which node holds each device, fed by a watch on a shared bucket, and writes
 * this node's own logins and logouts to that bucket. Claim and Release write; the map of records
 * changes only when the watch brings a change back through OnChange. m_held remembers the epoch of
 * each local claim, and takenFrom compares it with incoming records to detect a later login
 * elsewhere. One mutex guards both maps and is released before bucket writes and listener calls.
 */
#include "OwnerDirectory.h"

#include <limits>

#include "BusCodec.h"
#include "ClusterJson.h"
#include "NatsLink.h"
#include "SubjectToken.h"

namespace pdulinkd {

namespace {
// The epoch of a claim whose revision the bucket has not returned yet: no later claim can be
// taken for a takeover until it has.
constexpr std::uint64_t kClaiming = std::numeric_limits<std::uint64_t>::max();
}  // namespace

COwnerDirectory::COwnerDirectory(CNatsLink& link, const std::string& sNode, int nReplicas,
                                 IOwnerListener& listener)
    : m_sNode(sNode), m_listener(listener), m_rejects(link.Rejects()),
      m_bucket(link, {kBucket, 1, 0, nReplicas})
{
    // Comes last because the watch's thread may call OnChange at once, which needs the maps, the
    // mutex and the bucket ready.
    m_pWatch = std::make_unique<CKvWatch>(m_bucket, static_cast<IKvListener&>(*this));
}

// Ends the watch's thread while the members that OnChange uses still exist.
COwnerDirectory::~COwnerDirectory() { m_pWatch.reset(); }

// The epoch is left out of the JSON: OnChange passes the entry's revision to the decoder
// separately.
Json::Value COwnerDirectory::value(const COwnerRecord& record) const
{
    Json::Value v(Json::objectValue);
    v["node"] = record.m_sNode;
    v["online"] = record.m_bOnline;
    if (!record.m_sReason.empty()) v["reason"] = record.m_sReason;
    v["info"] = record.m_info;
    return v;
}

std::uint64_t COwnerDirectory::Claim(const std::string& sDevice, const Json::Value& info)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the write, since the watch may deliver this claim, or a later one, before Put
        // returns.
        m_held[sDevice] = kClaiming;
    }
    COwnerRecord mine{sDevice, m_sNode, 0, true, "", info};
    std::uint64_t nEpoch = m_bucket.Put(CSubjectToken::Encode(sDevice),
                                        CClusterJson::write(value(mine)));
    COwnerRecord later;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held[sDevice] = nEpoch;
        auto it = m_records.find(sDevice);
        // Catches a takeover that OnChange had to pass over. If Put returns 7 but the watch has
        // already stored another node's online record with epoch 9, takenFrom said no while the
        // claim was pending and says yes now. The listener is then called on the claiming thread,
        // not the watch's.
        if (it == m_records.end() || !takenFrom(it->second)) return nEpoch;
        later = it->second;
    }
    // Another node's login overtook this one while the claim was on its way.
    m_listener.OnTakenOver(sDevice, later);
    return nEpoch;
}

void COwnerDirectory::Release(const std::string& sDevice, const std::string& sReason)
{
    std::uint64_t nEpoch = 0;
    COwnerRecord record;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_held.find(sDevice);
        if (it == m_held.end() || it->second == kClaiming) return;
        nEpoch = it->second;
        // Forgotten before the write, so a login elsewhere that arrives from now on is not
        // reported as a takeover of a connection that has already ended.
        m_held.erase(it);
        auto rec = m_records.find(sDevice);
        // Carries m_info over into the offline record; it stays null if the watch has brought no
        // record yet.
        if (rec != m_records.end()) record = rec->second;
    }
    record.m_sDevice = sDevice;
    record.m_sNode = m_sNode;
    record.m_bOnline = false;
    record.m_sReason = sReason;
    // A conflict means a later login elsewhere; its record stands.
    m_bucket.Update(CSubjectToken::Encode(sDevice), CClusterJson::write(value(record)), nEpoch,
                    nullptr);
}

bool COwnerDirectory::MarkLost(const COwnerRecord& record, const std::string& sReason)
{
    COwnerRecord lost = record;
    lost.m_bOnline = false;
    lost.m_sReason = sReason;
    // Bound to the epoch the caller saw: if that was 7 and the device has since logged in at 9,
    // the update conflicts and the newer record stays.
    return m_bucket.Update(CSubjectToken::Encode(record.m_sDevice), CClusterJson::write(value(lost)),
                           record.m_nEpoch, nullptr);
}

std::vector<COwnerRecord> COwnerDirectory::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<COwnerRecord> out;
    out.reserve(m_records.size());
    for (const auto& [device, record] : m_records) out.push_back(record);
    return out;
}

bool COwnerDirectory::Find(const std::string& sDevice, COwnerRecord& record) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_records.find(sDevice);
    if (it == m_records.end()) return false;
    record = it->second;
    return true;
}

// Under m_mutex: the record is another node's login, later than this node's own claim.
bool COwnerDirectory::takenFrom(const COwnerRecord& record)
{
    auto held = m_held.find(record.m_sDevice);
    if (held == m_held.end() || held->second == kClaiming) return false;
    // Passes over this node's own echoes, offline records and older logins. With a claim at 7,
    // another node's online record at 5 is ignored and one at 9 takes the device.
    if (record.m_sNode == m_sNode || !record.m_bOnline || record.m_nEpoch <= held->second)
        return false;
    // Erasing the claim makes the takeover count once, whether Claim or OnChange notices it first.
    m_held.erase(held);
    return true;
}

// A value that cannot be read changes nothing: the last record read stands.
void COwnerDirectory::OnChange(const CKvChange& change)
{
    if (change.m_bDeleted) {
        std::string sDevice;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (CSubjectToken::Decode(change.m_sKey, sDevice)) m_records.erase(sDevice);
        return;
    }
    SBusRead<COwnerRecord> read =
        CBusCodec::readOwner(change.m_sKey, change.m_sValue, change.m_nRevision);
    if (!read)
        return m_rejects.note(EBusKind::owner, read.reason, m_bucket.Subject(change.m_sKey));
    const COwnerRecord& record = *read.value;
    bool bTaken = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored even while a claim is pending, because Claim looks here once it knows its epoch.
        m_records[record.m_sDevice] = record;
        bTaken = takenFrom(record);
    }
    // Called without the lock, so a listener can use Find or Snapshot without deadlocking.
    if (bTaken) m_listener.OnTakenOver(record.m_sDevice, record);
    m_listener.OnOwnerChange(record);
}

}  // namespace pdulinkd
