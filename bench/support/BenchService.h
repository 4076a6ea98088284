#ifndef PDULINK_BENCH_BENCHSERVICE_H
#define PDULINK_BENCH_BENCHSERVICE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// The service as a benchmark runs it: on a port the system picks, with the device credentials
// ops / secret and, when given, PDULINK_MAX_CONNECTIONS; stopped when this goes away.
class CBenchService {
public:
    explicit CBenchService(int nMaxConnections = 0);
    ~CBenchService();
    CBenchService(const CBenchService&) = delete;
    CBenchService& operator=(const CBenchService&) = delete;

    std::uint16_t port() const { return m_nPort; }

    // How many devices pdu_get_device_list lists now.
    static std::size_t listed();
    // The device list text (empty when no device is registered).
    static std::string list();
    // Waits until `n` devices are listed; false when `timeout` passed first.
    static bool waitListed(std::size_t n, std::chrono::milliseconds timeout);

private:
    std::uint16_t m_nPort = 0;
};

#endif
