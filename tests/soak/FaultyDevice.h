#ifndef PDULINK_SOAK_FAULTYDEVICE_H
#define PDULINK_SOAK_FAULTYDEVICE_H

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

class CFakeDevice;

// The misbehaviours the soak needs beside what pdusim simulates, each a device on a thread of
// its own that comes back whenever its connection ends, until stop():
//  - Garbage: random bytes, NULs, begun frames that never end, a line past the receive size,
//    frames with wrong checksums and broken warnings, a login in between, then a reset.
//  - Duplicate: answers every command twice and sends reports and warnings nobody asked for.
//  - Silent: logs in and then says nothing, until the library drops it for its silence.
class CFaultyDevice {
public:
    enum class Kind { Garbage, Duplicate, Silent };

    CFaultyDevice(Kind kind, std::uint16_t port, std::string id, unsigned seed);
    ~CFaultyDevice();
    CFaultyDevice(const CFaultyDevice&) = delete;
    CFaultyDevice& operator=(const CFaultyDevice&) = delete;

    void stop();
    // Connections that ended: by the device's own reset (garbage) or by the library.
    int sessions() const { return m_nSessions; }
    // Times the library closed a silent device's connection.
    int drops() const { return m_nDrops; }

private:
    void run();
    void session(CFakeDevice& device);
    void garbage(CFakeDevice& device);
    void duplicate(CFakeDevice& device);
    void silent(CFakeDevice& device);
    std::string randomBytes(std::size_t n);

    const Kind m_kind;
    const std::uint16_t m_nPort;
    const std::string m_sId;
    std::mt19937 m_rng;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nSessions{0};
    std::atomic<int> m_nDrops{0};
    std::thread m_thread;
};

#endif
