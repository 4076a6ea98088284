#include "NatsCluster.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;
const char* const kNoPeerYet = "nats://127.0.0.1:0";

std::string routeUrl(int nPort) { return "nats://127.0.0.1:" + std::to_string(nPort); }

std::uintmax_t fileSize(const std::string& sPath)
{
    std::error_code ec;
    std::uintmax_t n = std::filesystem::file_size(sPath, ec);
    return ec ? 0 : n;
}

// What the file holds from byte nFrom on (a restarted server appends to its log).
std::string textFrom(const std::string& sPath, std::uintmax_t nFrom)
{
    std::ifstream in(sPath);
    in.seekg(static_cast<std::streamoff>(nFrom));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

CNatsCluster::CNatsCluster() : m_ports(kServers), m_servers(kServers)
{
    char pattern[] = "/tmp/pdulink-nats-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    m_sDirectory = pattern;
    try {
        for (int i = 0; i < kServers; ++i) launch(i);
        for (int i = 0; i < kServers; ++i) waitJoined(i);
    } catch (...) {
        // No destructor runs for a constructor that throws.
        m_servers.clear();
        std::error_code ec;
        std::filesystem::remove_all(m_sDirectory, ec);
        throw;
    }
}

CNatsCluster::~CNatsCluster()
{
    m_servers.clear();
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
    return "nats://127.0.0.1:" +
           std::to_string(m_ports[static_cast<std::size_t>(i)].m_nClient);
}

std::string CNatsCluster::logPath(int i) const
{
    return m_sDirectory + "/n" + std::to_string(i) + ".log";
}

std::vector<std::string> CNatsCluster::arguments(int i, const CNatsServer::Ports& own) const
{
    std::string sName = "n" + std::to_string(i);
    std::string sRoutes;
    for (int j = 0; j < Size(); ++j) {
        int nPort = m_ports[static_cast<std::size_t>(j)].m_nCluster;
        if (j == i || nPort < 0) continue;
        if (!sRoutes.empty()) sRoutes += ",";
        sRoutes += routeUrl(nPort);
    }
    if (sRoutes.empty()) sRoutes = kNoPeerYet;
    // Its monitoring port is new each time; the name is this cluster's own (its directory's),
    // so a route that reaches another test's server on a port this one once had is refused.
    return {"-a", "127.0.0.1", "-p", std::to_string(own.m_nClient), "-n", sName,
            "-m", "-1", "-js", "-sd", m_sDirectory + "/" + sName,
            "-l", logPath(i), "--ports_file_dir", m_sDirectory,
            "--cluster_name", std::filesystem::path(m_sDirectory).filename().string(),
            "--cluster", routeUrl(own.m_nCluster),
            "--routes", sRoutes};
}

// The first time on ports the server picks, again on the client and route ports it had: a start
// refused because another socket took one of them meanwhile ("address already in use") is tried
// again until kRestartWindow ends.
void CNatsCluster::launch(int i)
{
    const auto u = static_cast<std::size_t>(i);
    const bool bFirst = m_ports[u].m_nClient < 0;
    const auto end = Clock::now() + (bFirst ? kStartWindow : kRestartWindow);
    for (;;) {
        const std::uintmax_t nLogFrom = fileSize(logPath(i));
        try {
            auto window = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            m_servers[u] = std::make_unique<CNatsServer>(arguments(i, m_ports[u]), m_sDirectory,
                                                         window);
            m_ports[u] = m_servers[u]->Bound();
            return;
        } catch (const std::runtime_error& e) {
            std::string sLog = textFrom(logPath(i), nLogFrom);
            if (bFirst || sLog.find("address already in use") == std::string::npos ||
                Clock::now() >= end)
                throw std::runtime_error("nats-server n" + std::to_string(i) + ": " + e.what() +
                                         "\n" + sLog);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Routed to every other server, and JetStream current with the meta leader (/healthz).
void CNatsCluster::waitJoined(int i) const
{
    const CNatsServer& server = *m_servers[static_cast<std::size_t>(i)];
    const auto end = Clock::now() + kStartWindow;
    for (;;) {
        Json::Value routes;
        Json::Value health;
        if (server.Monitor("/routez", routes) && routes["num_routes"].asInt() >= Size() - 1 &&
            server.Monitor("/healthz", health) && health["status"] == "ok")
            return;
        if (!server.Running() || Clock::now() >= end)
            throw std::runtime_error("nats-server n" + std::to_string(i) +
                                     " did not join the cluster\n" + textFrom(logPath(i), 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void CNatsCluster::Start(int i)
{
    launch(i);
    waitJoined(i);
}

void CNatsCluster::Stop(int i) { m_servers[static_cast<std::size_t>(i)].reset(); }
