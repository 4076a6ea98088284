#include "DeviceServer.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "CloexecServerSocket.h"
#include "DeviceConnection.h"
#include "LinkSettings.h"
#include "LogGlobals.h"

CDeviceServer* CDeviceServer::m_pInstance = nullptr;
std::mutex CDeviceServer::m_mtxCreate;

namespace {
const char* const sSource = "DeviceServer";
// PDULINK_MAX_CONNECTIONS is bounded by the descriptors the process may open, less this reserve
// for the host's own files and the library's (listener, loops, log), and never above the
// ceiling.
constexpr int nDescriptorReserve = 64;
constexpr int nMaxConnectionsCeiling = 1 << 20;
// Most event loops and workers a setting may ask for.
constexpr int nMaxServingThreads = 1024;

// Constructing a Poco application installs handlers for fatal signals and points every Poco
// logger at the console. A library must leave the host as it found it: this saves both and puts
// them back.
class CHostStateKeeper {
public:
    CHostStateKeeper()
    {
        for (int signal : kSignals) sigaction(signal, nullptr, &m_actions[signal]);
        std::vector<std::string> names;
        Poco::Logger::names(names);
        names.push_back("");
        for (const std::string& name : names)
            m_channels[name] = Poco::Logger::get(name).getChannel();
    }
    ~CHostStateKeeper()
    {
        for (int signal : kSignals) sigaction(signal, &m_actions[signal], nullptr);
        for (auto& [name, channel] : m_channels) Poco::Logger::get(name).setChannel(channel);
    }

private:
    static constexpr int kSignals[] = {SIGILL, SIGBUS, SIGSEGV, SIGSYS, SIGFPE};
    std::map<int, struct sigaction> m_actions;
    std::map<std::string, Poco::AutoPtr<Poco::Channel>> m_channels;
};

bool hostHasApplication()
{
    try {
        Poco::Util::Application::instance();
        return true;
    } catch (const Poco::NullPointerException&) {
        return false;
    }
}

// A count from the environment, 1 to nMax; the default when unset or not such a number.
int countFromEnvironment(const char* name, int nDefault, int nMax)
{
    const char* text = std::getenv(name);
    if (!text) return nDefault;
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && n >= 1 && n <= nMax) return static_cast<int>(n);
    PDU_LOG(sSource, "%s=%s is not a number from 1 to %d; using %d", name, text, nMax, nDefault);
    return nDefault;
}

int maxConnectionsFromEnvironment(const CLinkSettings& settings)
{
    return countFromEnvironment("PDULINK_MAX_CONNECTIONS", settings.nMaxConnections,
                                CDeviceServer::MaxConnectionsAllowed());
}

// A setting's count when set (above 0), else the environment's, else `derived`.
int threadCount(int nSetting, const char* name, int nDerived)
{
    if (nSetting > 0) return std::min(nSetting, nMaxServingThreads);
    return countFromEnvironment(name, nDerived, nMaxServingThreads);
}

}  // namespace

CDeviceServer::CDeviceServer() = default;

int CDeviceServer::MaxConnectionsAllowed()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return nMaxConnectionsCeiling;
    const auto nFree = static_cast<long long>(limit.rlim_cur) - nDescriptorReserve;
    return static_cast<int>(std::clamp<long long>(nFree, 1, nMaxConnectionsCeiling));
}

CDeviceServer* CDeviceServer::GetInstance()
{
    std::lock_guard<std::mutex> lock(m_mtxCreate);
    if (!m_pInstance) m_pInstance = create();
    return m_pInstance;
}

CDeviceServer* CDeviceServer::Existing()
{
    std::lock_guard<std::mutex> lock(m_mtxCreate);
    return m_pInstance;
}

CDeviceServer* CDeviceServer::create()
{
    if (hostHasApplication())
        throw Poco::IllegalStateException(
            "the host process has its own Poco application; the device listener cannot be "
            "created beside it");
    CHostStateKeeper keeper;
    return new CDeviceServer;
}

void CDeviceServer::StartServer(unsigned short port, IDeviceOwner& owner)
{
    m_nPort = port;
    m_pOwner = &owner;
    m_credentials.loadEnvironment();
    prepareThreads();
    prepareRun();
    m_pStartError.reset();
    Poco::Util::Application::run();
    if (m_pStartError) {
        std::string text = m_pStartError->displayText();
        PDU_LOG(sSource, "Poco::Exception:%s", text.c_str());
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        m_pStartError->rethrow();
    }
    m_pAcceptor->start();
}

// The threads are a constant of the process, made by the first start: a loop per four cores,
// since the loops handle the replies themselves and one loop alone would hold back the replies
// of many busy devices (one loop carries the heartbeats of tens of thousands of idle ones), and a
// pool sized from the cores, bounded, since a host callback that blocks holds its worker (the
// others go on serving).
void CDeviceServer::prepareThreads()
{
    if (m_pPool) return;
    const CLinkSettings settings = CLinkSettings::Get();
    const int nCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int nLoops =
        threadCount(settings.nEventLoops, "PDULINK_EVENT_LOOPS", std::clamp(nCores / 4, 1, 8));
    const int nWorkers =
        threadCount(settings.nWorkers, "PDULINK_WORKERS", std::clamp(2 * nCores, 8, 64));
    for (int i = 0; i < nLoops; ++i) {
        m_loops.push_back(std::make_unique<CEventLoop>());
        m_loops.back()->start();
    }
    m_pPool = std::make_unique<CWorkerPool>(static_cast<unsigned>(nWorkers));
}

// Each run has its own places, so a place that an old run's connection still holds while it
// winds down is never counted against the next run.
void CDeviceServer::prepareRun()
{
    const CLinkSettings settings = CLinkSettings::Get();
    const int nMax = maxConnectionsFromEnvironment(settings);
    const int nBound = 2 * MaxConnectionsAllowed();
    m_nPreLogin = countFromEnvironment(
        "PDULINK_MAX_PRELOGIN",
        settings.nMaxPreLogin > 0 ? settings.nMaxPreLogin
                                  : nMax + settings.nPreLoginBeyondDevices,
        nBound);
    m_nPreLoginPerSource = countFromEnvironment(
        "PDULINK_MAX_PRELOGIN_PER_SOURCE",
        settings.nMaxPreLoginPerSource > 0 ? settings.nMaxPreLoginPerSource
                                           : std::max(settings.nMinPreLoginPerSource, nMax),
        nBound);
    m_pGate = std::make_shared<CLoginGate>(nMax, m_nPreLogin, m_nPreLoginPerSource,
                                           [](int fd) { ::shutdown(fd, SHUT_RDWR); });
}

void CDeviceServer::initialize(Poco::Util::Application& self)
{
    Poco::Util::ServerApplication::initialize(self);
}

void CDeviceServer::uninitialize() { Poco::Util::ServerApplication::uninitialize(); }

// Runs inside the application's run sequence, which would swallow an exception: a socket that
// cannot be opened is kept for StartServer to report.
int CDeviceServer::main(const std::vector<std::string>&)
{
    try {
        // Close-on-exec from the start: a child process that the host starts must not inherit
        // the listening socket (it would keep the port taken after a stop, and take connections
        // it never serves) nor a device's connection.
        CCloexecServerSocket socket;
        // Address reuse lets a restart bind while old connections linger in TIME_WAIT; port
        // reuse stays off, so a port that another listener holds fails instead of sharing.
        socket.bind(Poco::Net::SocketAddress(Poco::Net::IPAddress(), m_nPort), true, false);
        socket.listen(CLinkSettings::Get().nListenBacklog);
        m_nPort = socket.address().port();
        std::vector<CEventLoop*> loops;
        for (auto& loop : m_loops) loops.push_back(loop.get());
        m_pAcceptor = std::make_shared<CAcceptor>(
            std::move(socket), std::move(loops),
            CDeviceConnection::Serving{*m_loops.front(), *m_pPool, m_registry, m_credentials,
                                       m_pOwner, m_pGate, &m_backoff});
    } catch (const Poco::Exception& e) {
        m_pStartError.reset(e.clone());
    }
    return EXIT_OK;
}

void CDeviceServer::stopAccepting()
{
    if (!m_pAcceptor) return;
    m_pAcceptor->close();
    m_pAcceptor.reset();
}

void CDeviceServer::StopServer()
{
    if (!m_pAcceptor) return;
    stopAccepting();
    m_pGate->close();
    m_registry.closeAll();
}

void CDeviceServer::ExitServer()
{
    stopAccepting();
    if (m_pGate) m_pGate->close();
    m_registry.closeAll();
    m_registry.waitEmpty(std::chrono::seconds(2));
    m_pOwner = nullptr;
    for (auto& loop : m_loops) loop->stop();
    if (m_pPool) m_pPool->stop(std::chrono::seconds(1));
}
