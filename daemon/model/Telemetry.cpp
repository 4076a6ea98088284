/*
 * Turns a device's telemetry text into a plain record and that record into the API's JSON. parse()
 * leaves out untouched when the text is not a JSON object, and otherwise resets it before filling
 * it, so nothing carries over from an earlier report.
 */
#include "Telemetry.h"

#include "JsonText.h"

namespace pdulinkd {

bool STelemetry::parse(const std::string& text, double time, STelemetry& out)
{
    std::string error;
    auto parsed = parseJson(text, error);
    if (!parsed || !parsed->isObject()) return false;
    const Json::Value& doc = *parsed;
    // A missing or non-numeric value becomes 0, so a reader of the record cannot tell it from a
    // measured zero.
    auto num = [&](const Json::Value& v) { return v.isNumeric() ? v.asDouble() : 0.0; };
    out = STelemetry{};
    out.time = time;
    out.powerW = num(doc["power"]);
    out.voltageV = num(doc["voltage"]);
    out.currentA = num(doc["current"]);
    out.energyKwh = num(doc["energy"]);
    for (int i = 0; i < 8; ++i) {
        // The document counts outlets from 0 and the API from 1: "c0" and "e0" fill index 0, which
        // toJson() gives as outlet 1.
        out.outletCurrentA[i] = num(doc["branch_current"]["c" + std::to_string(i)]);
        out.outletEnergyKwh[i] = num(doc["branch_energy"]["e" + std::to_string(i)]);
    }
    out.sensor = doc["tflag"].isInt() && doc["tflag"].asInt() == 1;
    out.temperatureC = num(doc["degree_c"]);
    out.humidityPercent = num(doc["humidity"]);
    out.raw = text;
    // Strips line feeds and NUL bytes from the end, in whatever order they come; those inside the
    // text stay.
    while (!out.raw.empty() && (out.raw.back() == '\n' || out.raw.back() == '\0'))
        out.raw.pop_back();
    return true;
}

Json::Value STelemetry::toJson() const
{
    Json::Value v(Json::objectValue);
    v["time"] = time;
    v["power_w"] = powerW;
    v["voltage_v"] = voltageV;
    v["current_a"] = currentA;
    v["energy_kwh"] = energyKwh;
    Json::Value outlets(Json::arrayValue);
    for (int i = 0; i < 8; ++i) {
        Json::Value o(Json::objectValue);
        o["outlet"] = i + 1;
        o["current_a"] = outletCurrentA[i];
        o["energy_kwh"] = outletEnergyKwh[i];
        outlets.append(o);
    }
    v["outlets"] = outlets;
    // Without a sensor the two members are left out, so their default zeros are not taken for
    // readings.
    if (sensor) {
        v["temperature_c"] = temperatureC;
        v["humidity_percent"] = humidityPercent;
    }
    v["raw"] = raw;
    return v;
}

}  // namespace pdulinkd
