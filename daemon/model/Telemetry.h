#ifndef PDULINKD_TELEMETRY_H
#define PDULINKD_TELEMETRY_H

#include <array>
#include <string>

#include <json/value.h>

namespace pdulinkd {

// One telemetry report of a device, read from the library's telemetry document. Units:
// watts, volts, amperes, kilowatt-hours, degrees Celsius, percent relative humidity; the
// per-outlet values are passed on as the device sends them (amperes and kilowatt-hours for
// the devices we know).
struct STelemetry {
    double time = 0;  // Unix seconds when the report arrived
    double powerW = 0;
    double voltageV = 0;
    double currentA = 0;
    double energyKwh = 0;
    std::array<double, 8> outletCurrentA{};
    std::array<double, 8> outletEnergyKwh{};
    bool sensor = false;
    double temperatureC = 0;
    double humidityPercent = 0;
    std::string raw;  // the library's text, without its line feed

    // False when the text is not the library's telemetry document.
    static bool parse(const std::string& text, double time, STelemetry& out);
    Json::Value toJson() const;
};

}  // namespace pdulinkd

#endif
