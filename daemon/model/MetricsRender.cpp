#include "MetricsRender.h"

#include <charconv>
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
        {"pdu_warnings_total", "counter", "Warnings received since pdulinkd started, by type.", {}},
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
    for (const auto& [type, count] : d.warningCounts) {
        std::string labels = dev + ",type=\"";
        appendLabelValue(labels, type);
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

void appendFamily(std::string& out, const SFamily& family)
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
    out += family.samples;
}

}  // namespace

std::string CMetricsRender::render() const
{
    std::vector<SFamily> f = families();
    std::vector<SSnapshot> devices;
    m_cache.visit([&](const SDeviceView& d) {
        devices.push_back({d.summary.id, d.summary.online, d.summary.type, d.summary.ip,
                           d.summary.device, d.io8, d.telemetry,
                           {d.warningCounts.begin(), d.warningCounts.end()}});
    });
    std::size_t connected = 0;
    for (SFamily& family : f) family.samples.reserve(devices.size() * 64);
    f[fOutletOn].samples.reserve(devices.size() * 8 * 64);
    f[fOutletCurrent].samples.reserve(devices.size() * 8 * 80);
    for (const SSnapshot& d : devices) {
        connected += d.online ? 1 : 0;
        renderDevice(d, m_names, f);
    }
    std::string out;
    std::size_t size = 0;
    for (const SFamily& family : f) size += family.samples.size() + 200;
    out.reserve(size + 4096);
    for (const SFamily& family : f) appendFamily(out, family);
    out += "# HELP pdulinkd_devices_connected Devices logged in to this pdulinkd.\n"
           "# TYPE pdulinkd_devices_connected gauge\n";
    appendSample(out, "pdulinkd_devices_connected", "", static_cast<double>(connected));
    out += "# HELP pdulinkd_logins_refused_total Device logins refused, by reason.\n"
           "# TYPE pdulinkd_logins_refused_total counter\n";
    for (const auto& [reason, count] : m_bridge.loginsRefused()) {
        std::string labels = "reason=\"";
        appendLabelValue(labels, reason);
        labels += '"';
        appendSample(out, "pdulinkd_logins_refused_total", labels, static_cast<double>(count));
    }
    m_stats.render(out);
    char version[8] = {};
    pdu_get_version(version, 7);
    out += "# HELP pdulinkd_build_info The daemon's and the library's versions; always 1.\n"
           "# TYPE pdulinkd_build_info gauge\n";
    appendSample(out, "pdulinkd_build_info",
                 std::string("version=\"") + PDULINKD_VERSION + "\",library=\"" + version + "\"", 1);
    return out;
}

}  // namespace pdulinkd
