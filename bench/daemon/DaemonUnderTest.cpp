#include "DaemonUnderTest.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <Poco/SHA2Engine.h>

#include "HttpClient.h"

namespace {

int freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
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
    m_nDevicePort = freePort();
    m_nHttpPort = freePort();
    m_sToken = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(m_nHttpPort);
    std::ofstream(m_sDir + "/device-password") << "secret\n";
    std::ofstream(m_sDir + "/pdulinkd.toml")
        << "[devices]\nport = " << m_nDevicePort << "\nuser = \"ops\"\n"
        << "password_file = \"device-password\"\nmax_connections = " << maxConnections << "\n"
        << "[http]\nlisten = \"127.0.0.1:" << m_nHttpPort << "\"\n"
        << "[telemetry]\ninterval_s = " << telemetryIntervalS << "\n"
        << "[[tokens]]\nname = \"bench\"\nrole = \"admin\"\nsha256 = \"" << sha256(m_sToken)
        << "\"\n"
        << "[state]\npath = \"" << statePath << "\"\n";
    auto start = std::chrono::steady_clock::now();
    m_daemon = std::make_unique<CSpawned>(
        std::vector<std::string>{PDULINKD, "--config", m_sDir + "/pdulinkd.toml"});
    for (int i = 0; i < 2000; ++i) {
        // A new connection each time: one refused while the daemon starts stays refused.
        if (CHttpClient(m_nHttpPort, m_sToken).get("/readyz") == 200) {
            m_dReadyS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

CDaemonUnderTest::~CDaemonUnderTest()
{
    m_sims.clear();
    m_daemon.reset();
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
