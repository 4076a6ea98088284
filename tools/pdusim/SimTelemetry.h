#ifndef PDUSIM_SIMTELEMETRY_H
#define PDUSIM_SIMTELEMETRY_H

#include <array>
#include <random>
#include <string>

#include "SimClock.h"

// The readings of one simulated device, made to be plausible and consistent with each other:
// an outlet draws current only while it is on, the total current is the sum of the outlets'
// (as sent, to the hundredth), power follows from voltage and current, and the energy counters
// (kWh) grow with the power drawn, outlet by outlet, the total being their sum. The voltage
// varies around the nominal value; the optional sensor reads a room temperature and humidity.
// Each device has its own seed, so a run is the same every time.
class CSimTelemetry {
public:
    CSimTelemetry(unsigned nSeed, double dNominalVoltage, bool bSensor);

    // Accrues the energy drawn since the last call by the outlets in nOnMask; called before the
    // outlets change and before every report.
    void Advance(SimTime tNow, int nOnMask);
    // "PVC_Info p='..' v='..' c='..' c0='..' ... e='..' e0='..' ... tflag='..' [t f h]".
    std::string Report(int nOnMask);
    // The voltage in hundredths and the total current in hundredths, as a report would give
    // them now; for the items of scheduled warnings.
    long VoltageHundredths();
    long CurrentHundredths(int nOnMask);

private:
    static constexpr double dPowerFactor = 0.95;

    double spread(double dHalfWidth);   // uniform in [-dHalfWidth, dHalfWidth]
    double outletCurrent(int i, int nOnMask);
    void appendSensor(std::string& body);

    std::minstd_rand m_rng;
    double m_dNominalVoltage;
    bool m_bSensor;
    std::array<double, 8> m_dLoad{};    // amps each outlet draws while on
    std::array<double, 8> m_dEnergy{};  // kWh each outlet has drawn
    double m_dRoomC;
    double m_dHumidity;
    SimTime m_tLast{};
    bool m_bStarted = false;
};

#endif
