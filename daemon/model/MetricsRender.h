#ifndef PDULINKD_METRICS_RENDER_H
#define PDULINKD_METRICS_RENDER_H

#include <functional>
#include <string>
#include <vector>

namespace pdulinkd {

class CCommandStats;
class CDeviceCache;
class CLibraryBridge;
class COutletNames;

// /metrics in Prometheus's text format, from the cache alone: a scrape never waits on a
// device. Device metrics cover the devices this process holds. render() walks the cache's
// shards on a few threads of its own, which it joins before it returns.
class CMetricsRender {
public:
    // maxConnections: the devices served at once (ConnectionLimit.h).
    CMetricsRender(const CDeviceCache& cache, const COutletNames& names,
                   const CLibraryBridge& bridge, const CCommandStats& stats, int maxConnections)
        : m_cache(cache), m_names(names), m_bridge(bridge), m_stats(stats),
          m_maxConnections(maxConnections)
    {
    }

    std::string render() const;

    // Appends families of its own to every scrape, after the daemon's (the cluster's). Added
    // before the HTTP servers start; what it reads lives until they have stopped.
    using Section = std::function<void(std::string& out)>;
    void addSection(Section section) { m_sections.push_back(std::move(section)); }

private:
    const CDeviceCache& m_cache;
    const COutletNames& m_names;
    const CLibraryBridge& m_bridge;
    const CCommandStats& m_stats;
    int m_maxConnections;
    std::vector<Section> m_sections;
};

}  // namespace pdulinkd

#endif
