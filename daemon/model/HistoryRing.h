#ifndef PDULINKD_HISTORY_RING_H
#define PDULINKD_HISTORY_RING_H

#include <array>
#include <cstddef>
#include <vector>

#include <json/value.h>

namespace pdulinkd {

struct STelemetry;

// The last hour of one device's telemetry, for the dashboard's charts. A point is 48 bytes
// (floats are precise enough for a chart); at most `capacity` points are kept and none older
// than 3,600 s, so the memory per device is bounded whatever the report rate.
class CHistoryRing {
public:
    static constexpr double dWindowS = 3600;

    explicit CHistoryRing(std::size_t capacity = 0) : m_nCapacity(capacity) {}

    void add(const STelemetry& report);
    // {"points":[{"time","power_w","current_a","voltage_v","outlet_current_a":[8]}]}, oldest
    // first, reports after `since` (Unix seconds) and within the window of `now`.
    Json::Value toJson(double since, double now) const;
    std::size_t size() const { return m_points.size(); }

private:
    struct SPoint {
        double time;
        float powerW;
        float currentA;
        float voltageV;
        std::array<float, 8> outletCurrentA;
    };

    std::size_t m_nCapacity;
    std::vector<SPoint> m_points;  // grows to m_nCapacity, then wraps at m_nNext
    std::size_t m_nNext = 0;
};

}  // namespace pdulinkd

#endif
