/*
 * Keeps the latest state of each device in 32 shards, each with its own mutex, chosen by a hash of
 * the id. online() creates a record; the other updates drop what they get for an id without one,
 * so a login has to come first. Telemetry and warnings go into the record under the shard's lock
 * and then, with the lock released, to the store if there is one. Except in visitShard(), readers
 * get copies or a shared pointer to a report, so they can use the result without the lock.
 */
#include "DeviceCache.h"

#include <chrono>

#include "HistoryStore.h"

namespace pdulinkd {

CDeviceCache::SShard& CDeviceCache::shardOf(const std::string& id) const
{
    return m_shards[std::hash<std::string>{}(id) % nShards];
}

// The pointer is good only while the caller holds the shard's mutex, as another thread may change
// the record after that.
CDeviceCache::SRecord* CDeviceCache::find(SShard& shard, const std::string& id, bool create)
{
    auto it = shard.devices.find(id);
    if (it != shard.devices.end()) return &it->second;
    if (!create) return nullptr;
    SRecord& record = shard.devices.emplace(id, SRecord{{}, CHistoryRing(m_nHistoryCapacity)})
                          .first->second;
    record.view.summary.id = id;
    return &record;
}

void CDeviceCache::online(const std::string& id, const std::string& ip, const std::string& type,
                          const std::string& device, double time)
{
    SShard& shard = shardOf(id);
    // For a device not yet known the lock is taken three times, to look, to restore and to mark it
    // online, so that the store's read in between holds up no other device of the shard.
    if (m_pStore) {
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(shard.mutex);
            known = find(shard, id, false) != nullptr;
        }
        // Read before the lock: a device's first login in this process brings back the
        // warnings it had before a restart.
        if (!known) restoreWarnings(shard, id, m_pStore->warnings(id));
    }
    std::lock_guard<std::mutex> lock(shard.mutex);
    SRecord* r = find(shard, id, true);
    SDeviceSummary& s = r->view.summary;
    s.online = true;
    s.ip = ip;
    s.type = type;
    s.device = device;
    s.since = time;
    s.lastSeen = time;
    // A new connection starts from nothing: the library knows no outlet state before the
    // device's first report.
    r->view.io8 = -1;
    r->view.total = 0;
}

void CDeviceCache::restoreWarnings(SShard& shard, const std::string& id,
                                   std::deque<SWarning> warnings)
{
    std::lock_guard<std::mutex> lock(shard.mutex);
    SRecord* r = find(shard, id, true);
    // A second login of the same device may have created the record during the store's read;
    // warnings it holds by now are not overwritten.
    if (r->view.warnings.empty()) r->view.warnings = std::move(warnings);
}

bool CDeviceCache::offline(const std::string& id, double time)
{
    SShard& shard = shardOf(id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    SRecord* r = find(shard, id, false);
    // A repeated call changes nothing, so since keeps the time of the first.
    if (!r || !r->view.summary.online) return false;
    r->view.summary.online = false;
    r->view.summary.since = time;
    r->view.summary.lastSeen = time;
    return true;
}

void CDeviceCache::outlets(const std::string& id, int io8, int total, double time)
{
    SShard& shard = shardOf(id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    SRecord* r = find(shard, id, false);
    if (!r) return;
    r->view.io8 = io8 & 0xff;
    r->view.total = total;
    // online() resets io8 but not this copy, so the last reported state outlives a reconnect.
    r->view.lastKnownIo8 = r->view.io8;
    r->view.lastKnownTime = time;
    r->view.summary.lastSeen = time;
}

void CDeviceCache::switched(const std::string& id, int mask, bool on, double time)
{
    SShard& shard = shardOf(id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    SRecord* r = find(shard, id, false);
    if (!r) return;
    // Before the first report io8 is -1, all bits set, and or-ing a mask into that would stay -1;
    // from 0, switching on mask 5 gives 5. Switching off mask 4 from 15 gives 11.
    int io8 = r->view.io8 < 0 ? 0 : r->view.io8;
    r->view.io8 = on ? (io8 | mask) : (io8 & ~mask & 0xff);
    r->view.lastKnownIo8 = r->view.io8;
    r->view.lastKnownTime = time;
    r->view.summary.lastSeen = time;
}

void CDeviceCache::telemetry(const std::string& id, std::shared_ptr<const STelemetry> report)
{
    SShard& shard = shardOf(id);
    {
        std::lock_guard<std::mutex> lock(shard.mutex);
        SRecord* r = find(shard, id, false);
        if (!r) return;
        r->history.add(*report);
        r->view.summary.lastSeen = report->time;
        r->view.telemetry = report;
    }
    // Waiters for all devices of the shard share this condition variable, so waking just one could
    // pick a waiter for another device.
    shard.telemetryArrived.notify_all();
    if (m_pStore) m_pStore->addTelemetry(id, *report);
}

void CDeviceCache::warning(const std::string& id, SWarning warning)
{
    SShard& shard = shardOf(id);
    {
        std::lock_guard<std::mutex> lock(shard.mutex);
        SRecord* r = find(shard, id, false);
        if (!r) return;
        r->view.summary.lastSeen = warning.time;
        // The count per code keeps rising when old warnings leave the list below, which is newest
        // first.
        ++r->view.warningCounts[warning.code];
        r->view.warnings.push_front(warning);
        if (r->view.warnings.size() > SDeviceView::nMaxWarnings) r->view.warnings.pop_back();
    }
    if (m_pStore) m_pStore->addWarning(id, warning);
}

std::optional<SDeviceView> CDeviceCache::get(const std::string& id) const
{
    SShard& shard = shardOf(id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.devices.find(id);
    if (it == shard.devices.end()) return std::nullopt;
    return it->second.view;
}

std::optional<SDeviceSummary> CDeviceCache::summary(const std::string& id) const
{
    SShard& shard = shardOf(id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.devices.find(id);
    if (it == shard.devices.end()) return std::nullopt;
    return it->second.view.summary;
}

std::vector<SDeviceSummary> CDeviceCache::list() const
{
    std::vector<SDeviceSummary> out;
    // One shard is locked at a time, so the list is no snapshot of a single moment: a device may
    // change while later shards are read.
    for (SShard& shard : m_shards) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        for (const auto& [id, record] : shard.devices) out.push_back(record.view.summary);
    }
    return out;
}

std::optional<Json::Value> CDeviceCache::history(const std::string& id, double since,
                                                 double now) const
{
    SShard& shard = shardOf(id);
    Json::Value recent;
    {
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto it = shard.devices.find(id);
        if (it == shard.devices.end()) return std::nullopt;
        recent = it->second.history.toJson(since, now);
        if (!m_pStore) return recent;
    }
    // The store is written about once a second; what it has not taken yet is in the ring.
    // Its times are kept to the millisecond, so a point both hold is told by that.
    Json::Value merged = m_pStore->history(id, since, now);
    Json::Value& points = merged["points"];
    double last = points.empty() ? since : points[points.size() - 1]["time"].asDouble();
    // A stored 100.123 and the ring's 100.1234 are the same report: the difference of 0.0004 is
    // under half a millisecond, so it is not added twice.
    for (const Json::Value& p : recent["points"])
        if (p["time"].asDouble() > last + 0.0005) points.append(p);
    return merged;
}

bool CDeviceCache::isOnline(const std::string& id) const
{
    SShard& shard = shardOf(id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.devices.find(id);
    return it != shard.devices.end() && it->second.view.summary.online;
}

std::size_t CDeviceCache::onlineCount() const
{
    std::size_t n = 0;
    for (SShard& shard : m_shards) {
        std::lock_guard<std::mutex> lock(shard.mutex);
        for (const auto& [id, record] : shard.devices) n += record.view.summary.online ? 1 : 0;
    }
    return n;
}

std::shared_ptr<const STelemetry> CDeviceCache::awaitTelemetry(const std::string& id,
                                                               double after,
                                                               double timeoutS) const
{
    SShard& shard = shardOf(id);
    std::unique_lock<std::mutex> lock(shard.mutex);
    std::shared_ptr<const STelemetry> found;
    // Runs with the lock held, before the first wait and after each wake: a report that is already
    // newer returns at once, and an unknown device may still log in and report before the timeout.
    auto fresh = [&] {
        auto it = shard.devices.find(id);
        if (it == shard.devices.end()) return false;
        const auto& t = it->second.view.telemetry;
        if (!t || t->time <= after) return false;
        found = t;
        return true;
    };
    shard.telemetryArrived.wait_for(lock, std::chrono::duration<double>(timeoutS), fresh);
    return found;
}

void CDeviceCache::visitShard(std::size_t index,
                              const std::function<void(const SDeviceView&)>& fn) const
{
    SShard& shard = m_shards[index];
    std::lock_guard<std::mutex> lock(shard.mutex);
    for (const auto& [id, record] : shard.devices) fn(record.view);
}

}  // namespace pdulinkd
