#ifndef PDULINK_TESTS_ANSWERINGDEVICE_H
#define PDULINK_TESTS_ANSWERINGDEVICE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FakeDevice.h"

// A logged-in fake device with a thread of its own that reads every command the library sends
// and, while it answers, confirms "open" and "close" with the same body at once. Tests that race
// host threads against a device use it; they wait for the commands it has read, never for time.
class CAnsweringDevice {
public:
    // Connects and logs in as `id`; throws when the login is not answered.
    CAnsweringDevice(std::uint16_t port, const std::string& id, bool bAnswer = true);
    ~CAnsweringDevice();
    CAnsweringDevice(const CAnsweringDevice&) = delete;
    CAnsweringDevice& operator=(const CAnsweringDevice&) = delete;

    // From now on a telemetry request ("PVC_get") is answered with Frame(body) as well, while
    // the device answers at all.
    void answerTelemetry(const std::string& body);
    // Commands read so far.
    int commands() const { return m_nCommands; }
    // Waits until `n` commands were read; false when the timeout passed first.
    bool waitCommands(int n, std::chrono::milliseconds timeout);
    // Stops the thread and closes the connection with a reset, as a device that loses power.
    void reset();

private:
    void serve();
    void answerTelemetryRequest();

    CFakeDevice m_device;
    const bool m_bAnswer;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nCommands{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_sTelemetry;  // guarded by m_mutex; empty: telemetry requests go unanswered
    std::thread m_thread;
};

#endif
