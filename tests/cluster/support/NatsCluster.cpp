#include "NatsCluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {
const char* const kServer = "/usr/sbin/nats-server";

bool accepts(int nPort)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}
}  // namespace

int FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

CNatsCluster::CNatsCluster(int nServers)
{
    char pattern[] = "/tmp/pdulink-nats-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    m_sDirectory = pattern;
    m_servers.resize(static_cast<std::size_t>(nServers));
    // Another test may take a port between FreePort and the server's bind: then all over again
    // on new ports.
    for (int nAttempt = 0;; ++nAttempt) {
        for (Server& s : m_servers) {
            s.m_nClientPort = FreePort();
            s.m_nRoutePort = FreePort();
        }
        try {
            for (int i = 0; i < nServers; ++i) Start(i);
            return;
        } catch (const std::exception&) {
            for (int i = 0; i < nServers; ++i) Stop(i);
            if (nAttempt == 2) {
                // No destructor runs for a constructor that throws.
                std::error_code ec;
                std::filesystem::remove_all(m_sDirectory, ec);
                throw;
            }
        }
    }
}

CNatsCluster::~CNatsCluster()
{
    for (int i = 0; i < Size(); ++i) Stop(i);
    std::error_code ec;
    std::filesystem::remove_all(m_sDirectory, ec);
}

std::vector<std::string> CNatsCluster::Urls() const
{
    std::vector<std::string> out;
    for (int i = 0; i < Size(); ++i) out.push_back(Url(i));
    return out;
}

std::string CNatsCluster::Url(int i) const
{
    return "nats://127.0.0.1:" + std::to_string(m_servers[static_cast<std::size_t>(i)].m_nClientPort);
}

std::vector<std::string> CNatsCluster::arguments(int i) const
{
    const Server& self = m_servers[static_cast<std::size_t>(i)];
    std::string sName = "n" + std::to_string(i);
    std::string sRoutes;
    for (int j = 0; j < Size(); ++j) {
        if (j == i) continue;
        if (!sRoutes.empty()) sRoutes += ",";
        sRoutes += "nats://127.0.0.1:" +
                   std::to_string(m_servers[static_cast<std::size_t>(j)].m_nRoutePort);
    }
    std::vector<std::string> args = {
        "-a", "127.0.0.1", "-p", std::to_string(self.m_nClientPort), "-n", sName,
        "-js", "-sd", m_sDirectory + "/" + sName, "-l", m_sDirectory + "/" + sName + ".log"};
    if (Size() > 1) {
        args.insert(args.end(), {"--cluster_name", "pdulink-test", "--cluster",
                                 "nats://127.0.0.1:" + std::to_string(self.m_nRoutePort),
                                 "--routes", sRoutes});
    }
    return args;
}

void CNatsCluster::waitListening(CSimProcess& process, int nPort)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!accepts(nPort)) {
        if (std::chrono::steady_clock::now() >= end || process.WaitExit(std::chrono::milliseconds(0)) >= 0)
            throw std::runtime_error("nats-server did not listen");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void CNatsCluster::Start(int i)
{
    Server& s = m_servers[static_cast<std::size_t>(i)];
    s.m_pProcess = std::make_unique<CSimProcess>(kServer, arguments(i));
    waitListening(*s.m_pProcess, s.m_nClientPort);
}

void CNatsCluster::Stop(int i)
{
    Server& s = m_servers[static_cast<std::size_t>(i)];
    if (!s.m_pProcess) return;
    if (s.m_pProcess->Stop(SIGTERM, std::chrono::seconds(5)) < 0)
        s.m_pProcess->Stop(SIGKILL, std::chrono::seconds(5));
    s.m_pProcess.reset();
}
