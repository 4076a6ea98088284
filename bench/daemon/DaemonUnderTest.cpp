#include "DaemonUnderTest.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <Poco/SHA2Engine.h>

#include "HttpClient.h"

namespace {

constexpr auto nReadyTimeout = std::chrono::seconds(20);

// The port of the first "port" member after key in pdulinkd's ready file, which reads
//   {"devices":{"host":"0.0.0.0","port":40069},"http":[{"host":"127.0.0.1","port":41905}],...}
int portAfter(const std::string& text, const std::string& key)
{
    std::size_t at = text.find("\"" + key + "\"");
    if (at != std::string::npos) at = text.find("\"port\":", at);
    if (at == std::string::npos)
        throw std::runtime_error("no " + key + " port in pdulinkd's ready file: " + text);
    return std::atoi(text.c_str() + at + 7);
}

// The ready file's text once pdulinkd has written it; it appears whole, by a rename.
std::string awaitReadyFile(const std::string& path)
{
    auto deadline = std::chrono::steady_clock::now() + nReadyTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(path);
        if (file) {
            std::ostringstream text;
            text << file.rdbuf();
            return text.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("pdulinkd wrote no ready file " + path + " in 20 s");
}

std::string sha256(const std::string& text)
{
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    engine.update(text);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

}  // namespace

CDaemonUnderTest::CDaemonUnderTest(int maxConnections, double telemetryIntervalS,
                                   const std::string& statePath)
{
    char pattern[] = "/tmp/pdulinkd-bench-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary directory");
    m_sDir = pattern;
    m_sToken = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
    std::ofstream(m_sDir + "/device-password") << "secret\n";
    // Port 0 for both: pdulinkd binds what the system gives and names it in the ready file, so
    // no other socket can take a port between its choice and the bind. Every stream of a
    // benchmark comes from one token and one address, so their caps are out of the way.
    std::ofstream(m_sDir + "/pdulinkd.toml")
        << "[devices]\nport = 0\nuser = \"ops\"\n"
        << "password_file = \"device-password\"\nmax_connections = " << maxConnections << "\n"
        << "[http]\nlisten = \"127.0.0.1:0\"\n"
        << "max_streams_per_token = 1000000\nmax_streams_per_source = 1000000\n"
        << "[telemetry]\ninterval_s = " << telemetryIntervalS << "\n"
        << "[[tokens]]\nname = \"bench\"\nrole = \"admin\"\nsha256 = \"" << sha256(m_sToken)
        << "\"\n"
        << "[state]\npath = \"" << statePath << "\"\n";
    std::string readyFile = m_sDir + "/ready.json";
    auto start = std::chrono::steady_clock::now();
    m_daemon = std::make_unique<CSpawned>(std::vector<std::string>{
        PDULINKD, "--config", m_sDir + "/pdulinkd.toml", "--ready-file", readyFile});
    try {
        std::string ready = awaitReadyFile(readyFile);
        // The file is written once the service answers: the state is read and the jobs resumed.
        m_dReadyS =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m_nDevicePort = portAfter(ready, "devices");
        m_nHttpPort = portAfter(ready, "http");
    } catch (...) {
        m_daemon.reset();
        removeDir();
        throw;
    }
}

CDaemonUnderTest::~CDaemonUnderTest()
{
    m_sims.clear();
    m_daemon.reset();
    removeDir();
}

void CDaemonUnderTest::removeDir() const
{
    std::system(("rm -rf " + m_sDir).c_str());
}

void CDaemonUnderTest::addDevices(int count, const std::string& prefix)
{
    for (int start = 0; start < count; start += 5000) {
        int n = std::min(5000, count - start);
        std::string name = count > 5000 ? prefix + std::to_string(start / 5000) : prefix;
        m_sims.push_back(std::make_unique<CSpawned>(std::vector<std::string>{
            PDUSIM, "--port", std::to_string(m_nDevicePort), "--count", std::to_string(n),
            "--id-prefix", name, "--user", "ops", "--password", "secret", "--quiet",
            "--duration", "900", "--connect-rate", "2000"}));
    }
}

int CDaemonUnderTest::connected() const
{
    CHttpClient client(m_nHttpPort, m_sToken);
    std::string body;
    if (client.get("/metrics", &body) != 200) return -1;
    std::size_t at = body.find("\npdulinkd_devices_connected ");
    return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + 28);
}

bool CDaemonUnderTest::awaitConnected(int count, double timeoutS) const
{
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(timeoutS * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (connected() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}
