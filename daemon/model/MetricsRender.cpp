#include "MetricsRender.h"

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
    fUp, fInfo, fPower, fVoltage, fCurrent, fEnergy, fOutletOn, fOutletCurrent, fOutletEnergy,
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
        {"pdu_outlet_energy_kwh_total", "counter", "Outlet energy meter of the last report, in kilowatt-hours.", {}},
        {"pdu_temperature_celsius", "gauge", "Sensor temperature of the last report.", {}},
        {"pdu_humidity_percent", "gauge", "Sensor relative humidity of the last report.", {}},
        {"pdu_telemetry_timestamp_seconds", "gauge", "Unix time of the last report.", {}},
        {"pdu_warnings_total", "counter", "Warnings received since pdulinkd started, by type.", {}},
    };
}

std::string deviceLabel(const std::string& id)
{
    std::string out = "device=\"";
    appendLabelValue(out, id);
    out += '"';
    return out;
}

void renderDevice(const SDeviceView& d, const COutletNames& names, std::vector<SFamily>& f)
{
    const SDeviceSummary& s = d.summary;
    std::string dev = deviceLabel(s.id);
    appendSample(f[fUp].samples, "pdu_up", dev, s.online ? 1 : 0);
    std::string info = dev + ",type=\"";
    appendLabelValue(info, s.type);
    info += "\",ip=\"";
    appendLabelValue(info, s.ip);
    info += "\",name=\"";
    appendLabelValue(info, s.device);
    info += '"';
    appendSample(f[fInfo].samples, "pdu_info", info, 1);
    for (const auto& [type, count] : d.warningCounts) {
        std::string labels = dev + ",type=\"";
        appendLabelValue(labels, type);
        labels += '"';
        appendSample(f[fWarnings].samples, "pdu_warnings_total", labels, static_cast<double>(count));
    }
    if (!s.online) return;
    for (int i = 0; i < 8; ++i) {
        std::string labels = dev + ",outlet=\"" + std::to_string(i + 1) + "\",name=\"";
        appendLabelValue(labels, names.get(s.id, i + 1).name);
        labels += '"';
        if (d.io8 >= 0) appendSample(f[fOutletOn].samples, "pdu_outlet_on", labels, (d.io8 >> i) & 1);
        if (d.telemetry) {
            appendSample(f[fOutletCurrent].samples, "pdu_outlet_current_amperes", labels,
                         d.telemetry->outletCurrentA[i]);
            appendSample(f[fOutletEnergy].samples, "pdu_outlet_energy_kwh_total", labels,
                         d.telemetry->outletEnergyKwh[i]);
        }
    }
    const STelemetry* t = d.telemetry.get();
    if (!t) return;
    appendSample(f[fPower].samples, "pdu_power_watts", dev, t->powerW);
    appendSample(f[fVoltage].samples, "pdu_voltage_volts", dev, t->voltageV);
    appendSample(f[fCurrent].samples, "pdu_current_amperes", dev, t->currentA);
    appendSample(f[fEnergy].samples, "pdu_energy_kwh_total", dev, t->energyKwh);
    appendSample(f[fTelemetryTime].samples, "pdu_telemetry_timestamp_seconds", dev, t->time);
    if (t->sensor) {
        appendSample(f[fTemperature].samples, "pdu_temperature_celsius", dev, t->temperatureC);
        appendSample(f[fHumidity].samples, "pdu_humidity_percent", dev, t->humidityPercent);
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
    std::size_t connected = 0;
    m_cache.visit([&](const SDeviceView& d) {
        connected += d.summary.online ? 1 : 0;
        renderDevice(d, m_names, f);
    });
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
