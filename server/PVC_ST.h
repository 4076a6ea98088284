#ifndef PDULINK_SERVER_PVC_ST_H
#define PDULINK_SERVER_PVC_ST_H

// One telemetry report of a device, as the host receives it: "v" and "c" arrive in hundredths
// and are stored divided by 100, "t" in tenths of a degree Celsius and stored divided by 10;
// everything else, the per-outlet currents included, is stored as the device sent it. A value
// the report lacks is zero.
struct PVC_ST {
    double dPower = 0.0;
    double dVoltage = 0.0;
    double dCurrent = 0.0;
    double dEnergy = 0.0;
    double dBranchCurrent[8] = {};
    double dBranchEnergy[8] = {};
    int nTFlag = 0;  // 1: the device has a temperature and humidity sensor
    double dDegreeC = 0.0;
    double dDegreeH = 0.0;  // the sensor's own Fahrenheit reading, not derived from dDegreeC
    double dHumidity = 0.0;
};

#endif
