#ifndef PDULINK_BENCH_SERVERPROCESS_H
#define PDULINK_BENCH_SERVERPROCESS_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CChildProcess;

// One server of the benchmark in a child process (this binary with --serve=<name>), seen from
// the driver: its ports and what /proc says of it. The child prints
//   ready <pid> <port> <tls port or 0>
// once it listens, and stops when its standard input closes (this object's end).
class CServerProcess {
public:
    // Throws when the child did not say it was ready within 10 s.
    explicit CServerProcess(const std::vector<std::string>& args);
    ~CServerProcess();
    CServerProcess(const CServerProcess&) = delete;
    CServerProcess& operator=(const CServerProcess&) = delete;

    std::uint16_t port() const { return m_nPort; }
    std::uint16_t tlsPort() const { return m_nTlsPort; }
    std::size_t residentBytes() const;
    std::size_t threadCount() const;

    // What the child writes as its first line.
    static std::string readyLine(std::uint16_t port, std::uint16_t tlsPort);

private:
    std::unique_ptr<CChildProcess> m_child;
    pid_t m_pid = -1;
    std::uint16_t m_nPort = 0;
    std::uint16_t m_nTlsPort = 0;
};

#endif
