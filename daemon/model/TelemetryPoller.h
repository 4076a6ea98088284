#ifndef PDULINKD_TELEMETRY_POLLER_H
#define PDULINKD_TELEMETRY_POLLER_H

#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>

namespace pdulinkd {

class CDeviceCache;
class IDeviceCommands;

// Asks every online device of this process for telemetry every interval, each device at its
// own jittered phase (±10 %) so that 10,000 devices do not all answer in the same second; a
// device that just logged in is first asked 0.5 to 2.5 s after its login.
// Owns one thread, joined by stop().
class CTelemetryPoller {
public:
    CTelemetryPoller(const CDeviceCache& cache, IDeviceCommands& commands, double intervalS);
    ~CTelemetryPoller();
    CTelemetryPoller(const CTelemetryPoller&) = delete;
    CTelemetryPoller& operator=(const CTelemetryPoller&) = delete;

    void stop();

private:
    void loop();
    void tick(double now);
    double jitter(double spanS);

    const CDeviceCache& m_cache;
    IDeviceCommands& m_commands;
    double m_dIntervalS;
    std::mt19937 m_random{std::random_device{}()};
    std::unordered_map<std::string, double> m_due;  // monotonic seconds
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStopping = false;
    std::thread m_thread;
};

}  // namespace pdulinkd

#endif
