#ifndef PDULINKD_DEVICE_CACHE_H
#define PDULINKD_DEVICE_CACHE_H

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "DeviceState.h"
#include "HistoryRing.h"

namespace pdulinkd {

class IHistoryStore;

// What the daemon knows of the devices that logged in here: presence, outlets, telemetry,
// warnings and the last hour of reports. Written by the library bridge (on library threads,
// each call a short locked update) and by the command workers; read by the API and the
// metrics. Split into shards so that a scrape walking 10,000 devices holds up a device's
// update for one shard's worth at most. Devices stay known after they go offline. With a
// history store (one node's state database), reports and warnings are handed to it too, the
// history is read from it (and the newest reports it has not taken yet from a short ring),
// and a device's warnings come back from it when it first logs in.
class CDeviceCache {
public:
    explicit CDeviceCache(std::size_t historyCapacity, IHistoryStore* store = nullptr)
        : m_nHistoryCapacity(store ? nUnstoredPoints : historyCapacity), m_pStore(store)
    {
    }

    void online(const std::string& id, const std::string& ip, const std::string& type,
                const std::string& device, double time);
    // False when the device is unknown or already offline.
    bool offline(const std::string& id, double time);
    void outlets(const std::string& id, int io8, int total, double time);
    void switched(const std::string& id, int mask, bool on, double time);
    void telemetry(const std::string& id, std::shared_ptr<const STelemetry> report);
    void warning(const std::string& id, SWarning warning);

    std::optional<SDeviceView> get(const std::string& id) const;
    std::optional<SDeviceSummary> summary(const std::string& id) const;
    std::vector<SDeviceSummary> list() const;
    std::optional<Json::Value> history(const std::string& id, double since, double now) const;
    bool isOnline(const std::string& id) const;
    std::size_t onlineCount() const;

    // The device's report once one newer than `after` is there, or null after timeoutS.
    std::shared_ptr<const STelemetry> awaitTelemetry(const std::string& id, double after,
                                                     double timeoutS) const;
    // Calls fn for every device of one shard (0 to nShards - 1) under that shard's lock, so a
    // walk over all devices locks one shard at a time and can be split; fn must not call
    // the cache.
    void visitShard(std::size_t shard, const std::function<void(const SDeviceView&)>& fn) const;

    static constexpr std::size_t nShards = 32;

private:
    // With a store, the ring holds only the newest reports, which the store takes about once a
    // second: enough for a read to see every report before the store has it.
    static constexpr std::size_t nUnstoredPoints = 32;

    struct SRecord {
        SDeviceView view;
        CHistoryRing history;
    };
    struct SShard {
        mutable std::mutex mutex;
        mutable std::condition_variable telemetryArrived;
        std::unordered_map<std::string, SRecord> devices;
    };
    SShard& shardOf(const std::string& id) const;
    // The record of id in its locked shard, created when create is set.
    SRecord* find(SShard& shard, const std::string& id, bool create);
    // Creates id's record with the warnings the store kept, unless it has some already.
    void restoreWarnings(SShard& shard, const std::string& id, std::deque<SWarning> warnings);

    std::size_t m_nHistoryCapacity;
    IHistoryStore* m_pStore;
    mutable std::array<SShard, nShards> m_shards;
};

}  // namespace pdulinkd

#endif
