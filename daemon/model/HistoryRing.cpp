/*
 * Stores reports in a vector that fills up to its capacity and then overwrites its oldest point,
 * and writes them out as JSON in order of arrival, filtered by time.
 */
#include "HistoryRing.h"

#include "CompactJson.h"
#include "Telemetry.h"

namespace pdulinkd {

void CHistoryRing::add(const STelemetry& report)
{
    // Without this, a capacity of 0 would reach the modulo below and divide by zero.
    if (m_nCapacity == 0) return;
    SPoint point{report.time, static_cast<float>(report.powerW),
                 static_cast<float>(report.currentA), static_cast<float>(report.voltageV), {}};
    for (int i = 0; i < 8; ++i) point.outletCurrentA[i] = static_cast<float>(report.outletCurrentA[i]);
    if (m_points.size() < m_nCapacity) {
        m_points.push_back(point);
        return;
    }
    // Once full, m_nNext is the oldest point. With capacity 3, the fourth report replaces index 0
    // and toJson then reads 1, 2, 0.
    m_points[m_nNext] = point;
    m_nNext = (m_nNext + 1) % m_nCapacity;
}

Json::Value CHistoryRing::toJson(double since, double now) const
{
    Json::Value points(Json::arrayValue);
    double oldest = now - dWindowS;
    for (std::size_t k = 0; k < m_points.size(); ++k) {
        const SPoint& p = m_points[(m_nNext + k) % m_points.size()];
        // since is exclusive, so passing the last time received repeats nothing; a point exactly
        // 3,600 s old still counts.
        if (p.time <= since || p.time < oldest) continue;
        Json::Value v(Json::objectValue);
        v["time"] = p.time;
        // Kept as floats; written as the readings they stand for, not as their doubles.
        v["power_w"] = CCompactJson::decimal(p.powerW);
        v["current_a"] = CCompactJson::decimal(p.currentA);
        v["voltage_v"] = CCompactJson::decimal(p.voltageV);
        Json::Value outlets(Json::arrayValue);
        for (float c : p.outletCurrentA) outlets.append(CCompactJson::decimal(c));
        v["outlet_current_a"] = outlets;
        points.append(v);
    }
    Json::Value out(Json::objectValue);
    out["points"] = points;
    return out;
}

}  // namespace pdulinkd
