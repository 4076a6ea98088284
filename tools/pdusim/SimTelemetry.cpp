/*
 * Simulates the electrical readings of a device with eight outlets and formats them as a PVC_Info
 * message. The constructor draws a base load and a starting energy for each outlet. Advance turns
 * elapsed time into energy from those base loads, while Report and the two hundredths methods vary
 * each voltage or current a little at random. Every draw comes from one generator, so the order of
 * calls and the outlet masks passed in decide the values that follow.
 */
#include "SimTelemetry.h"

#include <cmath>
#include <cstdio>

namespace {
// Energy in kWh to the hundredth of a watt-hour, so even an outlet that draws little shows its
// counter move within a second.
constexpr int nKwhDecimals = 5;

std::string fixed(double dValue, int nDecimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", nDecimals, dValue);
    return text;
}

std::string item(const std::string& key, const std::string& value)
{
    return " " + key + "='" + value + "'";
}

double rounded(double dValue, int nDecimals)
{
    double dScale = std::pow(10.0, nDecimals);
    return std::round(dValue * dScale) / dScale;
}
}  // namespace

// minstd_rand turns a zero seed into 1, so without the + 1 seeds 0 and 1 would give the same
// readings.
CSimTelemetry::CSimTelemetry(unsigned nSeed, double dNominalVoltage, bool bSensor)
    : m_rng(nSeed + 1), m_dNominalVoltage(dNominalVoltage), m_bSensor(bSensor)
{
    for (int i = 0; i < 8; ++i) {
        m_dLoad[i] = 1.6 + spread(1.4);           // 0.2 to 3 A
        m_dEnergy[i] = 255.0 + spread(245.0);     // a counter that has run for a while
    }
    m_dRoomC = 24.0 + spread(3.0);
    m_dHumidity = 45.0 + spread(10.0);
}

void CSimTelemetry::Advance(SimTime tNow, int nOnMask)
{
    // The first call has no earlier time to measure from, so it only records tNow.
    if (m_bStarted) {
        double dHours = std::chrono::duration<double>(tNow - m_tLast).count() / 3600.0;
        for (int i = 0; i < 8; ++i)
            if (nOnMask & (1 << i))
                m_dEnergy[i] += m_dNominalVoltage * m_dLoad[i] * dPowerFactor * dHours / 1000.0;
    }
    m_tLast = tNow;
    m_bStarted = true;
}

std::string CSimTelemetry::Report(int nOnMask)
{
    double dVolts = VoltageHundredths() / 100.0;
    std::string currents;
    std::string energies;
    double dAmps = 0;
    double dKwh = 0;
    for (int i = 0; i < 8; ++i) {
        double dOutlet = outletCurrent(i, nOnMask);
        // Only this copy is rounded: m_dEnergy keeps increments too small to show, and e sums e0
        // to e7 as sent.
        double dOutletKwh = rounded(m_dEnergy[i], nKwhDecimals);
        dAmps += dOutlet;
        dKwh += dOutletKwh;
        currents += item("c" + std::to_string(i), fixed(dOutlet, 2));
        energies += item("e" + std::to_string(i), fixed(dOutletKwh, nKwhDecimals));
    }
    long nPower = std::lround(dVolts * dAmps * dPowerFactor);
    // The totals v and c go out in hundredths, but c0 to c7 in amps: 1.25 A on outlet 0 alone
    // gives c='125' and c0='1.25'.
    std::string body = "PVC_Info" + item("p", std::to_string(nPower)) +
                       item("v", fixed(dVolts * 100, 0)) + item("c", fixed(dAmps * 100, 0)) +
                       currents + item("e", fixed(dKwh, nKwhDecimals)) + energies;
    appendSensor(body);
    return body;
}

long CSimTelemetry::VoltageHundredths()
{
    return std::lround(m_dNominalVoltage * (1.0 + spread(0.01)) * 100);
}

long CSimTelemetry::CurrentHundredths(int nOnMask)
{
    double dAmps = 0;
    for (int i = 0; i < 8; ++i) dAmps += outletCurrent(i, nOnMask);
    return std::lround(dAmps * 100);
}

double CSimTelemetry::spread(double dHalfWidth)
{
    std::uniform_real_distribution<double> dist(-dHalfWidth, dHalfWidth);
    return dist(m_rng);
}

// Rounded to the hundredth as sent, so the total that is summed from these matches the sum of
// what the host receives.
double CSimTelemetry::outletCurrent(int i, int nOnMask)
{
    if (!(nOnMask & (1 << i))) return 0.0;
    return rounded(m_dLoad[i] * (1.0 + spread(0.03)), 2);
}

void CSimTelemetry::appendSensor(std::string& body)
{
    body += item("tflag", m_bSensor ? "1" : "0");
    if (!m_bSensor) return;
    long nTenthsC = std::lround((m_dRoomC + spread(0.2)) * 10);
    // Taken from the rounded tenths so that t and f agree: 243 is 24.3 C and gives 75.7 F.
    double dF = nTenthsC / 10.0 * 9.0 / 5.0 + 32.0;
    body += item("t", std::to_string(nTenthsC)) + item("f", fixed(dF, 1)) +
            item("h", fixed(m_dHumidity + spread(1.0), 0));
}
