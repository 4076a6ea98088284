#ifndef PDULINK_BENCH_DEVICESWARM_H
#define PDULINK_BENCH_DEVICESWARM_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// Many simulated devices in one thread, for the scale benchmark: each connects, logs in as
// swarm-<n> and then only sends a heartbeat every few seconds. At most a few logins are under
// way at once, as devices coming back after a power cut would stagger themselves; a connection
// the library refuses before answering the login is tried again.
//
// It runs in a process of its own and talks on standard output: "online <n>" once every device
// is logged in, and "dropped <n>" (devices whose connection the library closed after their
// login) when standard input reaches its end, which ends the run.
class CDeviceSwarm {
public:
    CDeviceSwarm(std::uint16_t port, int nDevices, std::chrono::milliseconds heartbeat);
    ~CDeviceSwarm();
    CDeviceSwarm(const CDeviceSwarm&) = delete;
    CDeviceSwarm& operator=(const CDeviceSwarm&) = delete;

    void run();

private:
    enum class State { Idle, Connecting, LoggingIn, Online, Dropped };
    struct Device {
        int fd = -1;
        State state = State::Idle;
        std::string sReceived;
        std::chrono::steady_clock::time_point nextBeat;
    };
    using Clock = std::chrono::steady_clock;

    void startMore();
    void connect(std::uint32_t index);
    void onEvent(std::uint32_t index, std::uint32_t events);
    void onConnected(Device& device, std::uint32_t index);
    void onLoginReply(Device& device);
    void retry(Device& device, std::uint32_t index);
    void beat(Clock::time_point now);

    std::uint16_t m_nPort;
    std::chrono::milliseconds m_heartbeat;
    std::vector<Device> m_vDevices;
    std::vector<std::uint32_t> m_vToStart;  // indices waiting for their (next) connect
    int m_nEpoll = -1;
    int m_nInFlight = 0;
    int m_nOnline = 0;
    int m_nDropped = 0;
    bool m_bReported = false;
    Clock::time_point m_lastBeatPass;
};

#endif
