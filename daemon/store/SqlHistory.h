#ifndef PDULINKD_SQL_HISTORY_H
#define PDULINKD_SQL_HISTORY_H

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "../model/DeviceState.h"
#include "../model/HistoryStore.h"

namespace pdulinkd {

class CStateDatabase;

// Telemetry history and each device's last warnings in the state database. A report or a
// warning is queued (a device's report never waits for the disk) and written with the others
// of its second by flush(); a kill loses that second at most. Points are kept for the
// configured hours (prune()), at most nMaxQueued wait for a flush, beyond which new ones are
// dropped; the next flush says how many in the daemon's log. Any thread.
class CSqlHistory : public IHistoryStore {
public:
    static constexpr std::size_t nMaxQueued = 200000;

    CSqlHistory(CStateDatabase& db, double keepHours);

    void addTelemetry(const std::string& id, const STelemetry& report) override;
    void addWarning(const std::string& id, const SWarning& warning) override;
    Json::Value history(const std::string& id, double since, double now) const override;
    std::deque<SWarning> warnings(const std::string& id) const override;

    // Writes what was queued since the last flush in one commit; the maintenance thread calls
    // it every second and at stop.
    void flush();
    // Forgets points older than the window, a few devices per commit.
    void prune(double now);

private:
    using Values = std::array<float, 11>;  // power, current, voltage, eight outlet currents
    struct SPoint {
        std::string device;
        std::int64_t timeMs;
        Values values;
    };
    struct SDeviceWarning {
        std::string device;
        SWarning warning;
    };

    CStateDatabase& m_db;
    double m_keepS;
    mutable std::mutex m_mutex;
    std::vector<SPoint> m_points;
    std::vector<SDeviceWarning> m_warnings;
    std::uint64_t m_nDropped = 0;  // since the last flush
};

}  // namespace pdulinkd

#endif
