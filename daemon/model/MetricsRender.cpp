#include "MetricsRender.h"

#include <charconv>
#include <future>
#include <memory>
#include <vector>

#include "CommandStats.h"
#include "DeviceCache.h"
#include "LibraryBridge.h"
#include "MetricText.h"
#include "OutletNames.h"
#include "pdulink.h"

namespace pdulinkd {

namespace {

// Each family collects its samples while the devices are walked once, then is written whole
// with its HELP and TYPE lines, as the text format wants.
struct SFamily {
    const char* name;
    const char* type;
    const char* help;
    std::string samples;
};

enum EFamily {
    fUp, fInfo, fPower, fVoltage, fCurrent, fEnergy, fOutletOn, fOutletCurrent,
    fTemperature, fHumidity, fTelemetryTime, fWarnings, fCount
};

std::vector<SFamily> families()
{
    return {
        {"pdu_up", "gauge", "1 while the device is connected and logged in.", {}},
        {"pdu_info", "gauge", "The device's login details; always 1.", {}},
        {"pdu_power_watts", "gauge", "Total active power of the last report.", {}},
        {"pdu_voltage_volts", "gauge", "Voltage of the last report.", {}},
        {"pdu_current_amperes", "gauge", "Total current of the last report.", {}},
        {"pdu_energy_kwh_total", "counter", "Energy meter of the last report, in kilowatt-hours.", {}},
        {"pdu_outlet_on", "gauge", "1 when the outlet is on, 0 off; absent while unknown.", {}},
        {"pdu_outlet_current_amperes", "gauge", "Outlet current of the last report.", {}},
        {"pdu_temperature_celsius", "gauge", "Sensor temperature of the last report.", {}},
        {"pdu_humidity_percent", "gauge", "Sensor relative humidity of the last report.", {}},
        {"pdu_telemetry_timestamp_seconds", "gauge", "Unix time of the last report.", {}},
        {"pdu_warnings_total", "counter", "Warnings received since pdulinkd started, by kind and the device's code.", {}},
    };
}

// What a scrape needs of one device, copied under its shard's lock and rendered after it.
struct SSnapshot {
    std::string id;
    bool online = false;
    std::string type;
    std::string ip;
    std::string device;
    int io8 = -1;
    std::shared_ptr<const STelemetry> telemetry;
    std::vector<std::pair<std::string, std::uint64_t>> warningCounts;
};

void appendValue(std::string& out, double value)
{
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// name{labels} value, with labels already rendered.
void sample(std::string& out, const char* name, const std::string& labels, double value)
{
    out += name;
    out += '{';
    out += labels;
    out += "} ";
    appendValue(out, value);
    out += '\n';
}

void renderDevice(const SSnapshot& d, const COutletNames& names, std::vector<SFamily>& f)
{
    std::string dev = "device=\"";
    appendLabelValue(dev, d.id);
    dev += '"';
    sample(f[fUp].samples, "pdu_up", dev, d.online ? 1 : 0);
    std::string info = dev + ",type=\"";
    appendLabelValue(info, d.type);
    info += "\",ip=\"";
    appendLabelValue(info, d.ip);
    info += "\",name=\"";
    appendLabelValue(info, d.device);
    info += '"';
    sample(f[fInfo].samples, "pdu_info", info, 1);
    for (const auto& [code, count] : d.warningCounts) {
        std::string labels = dev + ",kind=\"";
        labels += SWarning::kindOf(code);
        labels += "\",code=\"";
        appendLabelValue(labels, code);
        labels += '"';
        sample(f[fWarnings].samples, "pdu_warnings_total", labels, static_cast<double>(count));
    }
    if (!d.online) return;
    const STelemetry* t = d.telemetry.get();
    std::string labels;
    auto outlets = names.device(d.id);
    for (int i = 0; i < 8; ++i) {
        labels = dev;
        labels += ",outlet=\"";
        labels += static_cast<char>('1' + i);
        labels += '"';
        // An unnamed outlet has no name label (the same as an empty one to Prometheus).
        const std::string& name = outlets[static_cast<std::size_t>(i)].name;
        if (!name.empty()) {
            labels += ",name=\"";
            appendLabelValue(labels, name);
            labels += '"';
        }
        if (d.io8 >= 0) sample(f[fOutletOn].samples, "pdu_outlet_on", labels, (d.io8 >> i) & 1);
        if (t) sample(f[fOutletCurrent].samples, "pdu_outlet_current_amperes", labels, t->outletCurrentA[i]);
    }
    if (!t) return;
    sample(f[fPower].samples, "pdu_power_watts", dev, t->powerW);
    sample(f[fVoltage].samples, "pdu_voltage_volts", dev, t->voltageV);
    sample(f[fCurrent].samples, "pdu_current_amperes", dev, t->currentA);
    sample(f[fEnergy].samples, "pdu_energy_kwh_total", dev, t->energyKwh);
    sample(f[fTelemetryTime].samples, "pdu_telemetry_timestamp_seconds", dev, t->time);
    if (t->sensor) {
        sample(f[fTemperature].samples, "pdu_temperature_celsius", dev, t->temperatureC);
        sample(f[fHumidity].samples, "pdu_humidity_percent", dev, t->humidityPercent);
    }
}

void appendHeader(std::string& out, const SFamily& family)
{
    out += "# HELP ";
    out += family.name;
    out += ' ';
    out += family.help;
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += family.type;
    out += '\n';
}

// Threads that render a scrape: the library's connection threads and the HTTP threads share
// the cores, so a few are enough.
constexpr std::size_t nRenderThreads = 4;

// What one thread renders: the device families of the cache's shards first, first + step, ...
// Its buffers are reserved by the scrape's own thread before the helpers start, so the large
// blocks come from (and go back to) that thread's heap and a helper keeps no memory.
struct SPart {
    std::vector<SSnapshot> devices;
    std::vector<SFamily> families = pdulinkd::families();
    std::size_t connected = 0;

    void reserve(std::size_t n)
    {
        devices.reserve(n);
        for (SFamily& family : families) family.samples.reserve(n * 64);
        families[fOutletOn].samples.reserve(n * 8 * 64);
        families[fOutletCurrent].samples.reserve(n * 8 * 80);
    }
};

void renderShards(const CDeviceCache& cache, const COutletNames& names, std::size_t first,
                  std::size_t step, SPart& part)
{
    for (std::size_t shard = first; shard < CDeviceCache::nShards; shard += step) {
        cache.visitShard(shard, [&](const SDeviceView& d) {
            part.devices.push_back({d.summary.id, d.summary.online, d.summary.type,
                                    d.summary.ip, d.summary.device, d.io8, d.telemetry,
                                    {d.warningCounts.begin(), d.warningCounts.end()}});
        });
    }
    for (const SSnapshot& d : part.devices) {
        part.connected += d.online ? 1 : 0;
        renderDevice(d, names, part.families);
    }
}

}  // namespace

std::string CMetricsRender::render() const
{
    // A scrape of 10,000 devices is mostly this walk: it is split over a few threads, owned by
    // this call and joined before it returns (a failure in one is rethrown here).
    std::vector<SPart> parts(nRenderThreads);
    // An equal share of the devices each, and a margin: the shards are not all the same size.
    std::size_t share = m_cache.onlineCount() * 5 / 4 / nRenderThreads + 16;
    for (SPart& part : parts) part.reserve(share);
    std::vector<std::future<void>> helpers;
    for (std::size_t k = 1; k < nRenderThreads; ++k)
        helpers.push_back(std::async(std::launch::async, [this, k, &parts] {
            renderShards(m_cache, m_names, k, nRenderThreads, parts[k]);
        }));
    renderShards(m_cache, m_names, 0, nRenderThreads, parts[0]);
    for (auto& h : helpers) h.get();
    std::size_t connected = 0;
    std::size_t size = 4096;
    for (const SPart& part : parts) {
        connected += part.connected;
        for (const SFamily& family : part.families) size += family.samples.size() + 200;
    }
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < fCount; ++i) {
        appendHeader(out, parts[0].families[i]);
        for (const SPart& part : parts) out += part.families[i].samples;
    }
    out += "# HELP pdulinkd_devices_connected Devices logged in to this pdulinkd.\n"
           "# TYPE pdulinkd_devices_connected gauge\n";
    appendSample(out, "pdulinkd_devices_connected", "", static_cast<double>(connected));
    out += "# HELP pdulinkd_max_connections Devices served at the same time at most: "
           "max_connections, held to what the open-file limit allows.\n"
           "# TYPE pdulinkd_max_connections gauge\n";
    appendSample(out, "pdulinkd_max_connections", "", m_maxConnections);
    out += "# HELP pdulinkd_logins_refused_total Device logins refused, by reason.\n"
           "# TYPE pdulinkd_logins_refused_total counter\n";
    for (const auto& [reason, count] : m_bridge.loginsRefused()) {
        std::string labels = "reason=\"";
        appendLabelValue(labels, reason);
        labels += '"';
        appendSample(out, "pdulinkd_logins_refused_total", labels, static_cast<double>(count));
    }
    m_stats.render(out);
    for (const Section& section : m_sections) section(out);
    char version[8] = {};
    pdu_get_version(version, 7);
    out += "# HELP pdulinkd_build_info The daemon's and the library's versions; always 1.\n"
           "# TYPE pdulinkd_build_info gauge\n";
    appendSample(out, "pdulinkd_build_info",
                 std::string("version=\"") + PDULINKD_VERSION + "\",library=\"" + version + "\"", 1);
    return out;
}

}  // namespace pdulinkd
