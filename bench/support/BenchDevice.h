#ifndef PDULINK_BENCH_BENCHDEVICE_H
#define PDULINK_BENCH_BENCHDEVICE_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>

// The fastest device the benchmarks can have: one thread on a blocking loopback socket that
// answers every command the moment it arrives, so what a round trip costs beyond the raw
// ping-pong is the library's own. It confirms "open" and "close" with the same body and answers
// "PVC_get" with a full telemetry report. Replies are built once per distinct command.
class CBenchDevice {
public:
    // Connects and logs in as `id` with ops / secret; throws when the login is not answered.
    CBenchDevice(std::uint16_t port, const std::string& id);
    // Wraps a socket that is already connected to some host (the raw baseline) without logging
    // in; the caller sends it the same commands the library would.
    explicit CBenchDevice(int fd);
    ~CBenchDevice();
    CBenchDevice(const CBenchDevice&) = delete;
    CBenchDevice& operator=(const CBenchDevice&) = delete;

    // Starts answering on a thread of its own.
    void start();
    const std::string& id() const { return m_sId; }
    // Commands answered so far.
    std::uint64_t answered() const { return m_nAnswered; }

    static std::string Frame(const std::string& body);
    // The report a device sends for "PVC_get": every telemetry key, sensor included.
    static std::string TelemetryReport();

private:
    void serve();
    const std::string& replyTo(const std::string& frame);
    void sendAll(const std::string& bytes);

    int m_fd = -1;
    std::string m_sId;
    std::thread m_thread;
    std::atomic<std::uint64_t> m_nAnswered{0};
    std::unordered_map<std::string, std::string> m_mapReplies;  // frame -> reply
};

#endif
