#include "DeviceServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "CloexecServerSocket.h"
#include "ConentionFactory.h"
#include "DeviceConnection.h"
#include "LinkSettings.h"
#include "LogGlobals.h"

CDeviceServer* CDeviceServer::m_pInstance = nullptr;
std::mutex CDeviceServer::m_mtxCreate;

namespace {
const char* const sSource = "DeviceServer";
// The most devices one start may be told to serve at a time.
constexpr int nMaxMaxConnections = 10000;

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
                                nMaxMaxConnections);
}

// The acceptor thread's first look at a new connection: one over its source's share of the run's
// pre-login places is closed at once, before it takes a worker thread or a place in the queue;
// when all places are taken, the oldest holder is shut down to make room.
class CAdmissionFilter : public Poco::Net::TCPServerConnectionFilter {
public:
    explicit CAdmissionFilter(std::shared_ptr<CLoginGate> gate) : m_pGate(std::move(gate)) {}

    bool accept(const Poco::Net::StreamSocket& socket) override
    {
        const std::string source = CDeviceConnection::PeerHost(socket);
        if (m_pGate->admit(source, socket.impl()->sockfd())) return true;
        PDU_LOG(sSource, "connection from %s refused: too many connections not logged in",
                source.c_str());
        return false;
    }

private:
    std::shared_ptr<CLoginGate> m_pGate;
};
}  // namespace

CDeviceServer::CDeviceServer() : m_pParams(new Poco::Net::TCPServerParams)
{
    m_pParams->setMaxThreads(CLinkSettings{}.nMaxConnections);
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
    prepareWorkers();
    m_pStartError.reset();
    Poco::Util::Application::run();
    if (m_pStartError) {
        std::string text = m_pStartError->displayText();
        PDU_LOG(sSource, "Poco::Exception:%s", text.c_str());
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        m_pStartError->rethrow();
    }
    m_pServer->start();
}

// A run serves its devices' slots and its pre-login places each on a thread of their own. One
// pool serves every start, and holds twice that: the connections of the previous run may still
// be winding down on their threads when a quick restart begins, and the new run must still get
// all of its own (else its last device waits unserved until another leaves). A later start that
// is allowed more grows the pool. Every connection a run admits gets a place in its queue, so the
// queue never drops one that the gate counted.
void CDeviceServer::prepareWorkers()
{
    const CLinkSettings settings = CLinkSettings::Get();
    const int nMax = maxConnectionsFromEnvironment(settings);
    m_nPreLogin = countFromEnvironment(
        "PDULINK_MAX_PRELOGIN",
        settings.nMaxPreLogin > 0 ? settings.nMaxPreLogin
                                  : nMax + settings.nPreLoginBeyondDevices,
        2 * nMaxMaxConnections);
    m_nPreLoginPerSource = countFromEnvironment(
        "PDULINK_MAX_PRELOGIN_PER_SOURCE",
        settings.nMaxPreLoginPerSource > 0 ? settings.nMaxPreLoginPerSource
                                           : std::max(settings.nMinPreLoginPerSource, nMax),
        2 * nMaxMaxConnections);
    const int nThreads = nMax + m_nPreLogin;
    m_pParams->setMaxThreads(nThreads);
    m_pParams->setMaxQueued(nThreads);
    m_pGate = std::make_shared<CLoginGate>(nMax, m_nPreLogin, m_nPreLoginPerSource,
                                           [](int fd) { ::shutdown(fd, SHUT_RDWR); });
    const int nCapacity = 2 * nThreads;
    if (!m_pWorkers) {
        m_pWorkers =
            std::make_unique<Poco::ThreadPool>("pdulink", 1, nCapacity, 60,
                                                        settings.nWorkerStackSize);
    } else if (m_pWorkers->capacity() < nCapacity) {
        m_pWorkers->addCapacity(nCapacity - m_pWorkers->capacity());
    }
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
        m_pServer = std::make_unique<Poco::Net::TCPServer>(
            new CConentionFactory(m_registry, m_credentials, m_pOwner, m_pGate, m_backoff),
            *m_pWorkers, socket, m_pParams);
        m_pServer->setConnectionFilter(new CAdmissionFilter(m_pGate));
    } catch (const Poco::Exception& e) {
        m_pStartError.reset(e.clone());
    }
    return EXIT_OK;
}

void CDeviceServer::StopServer()
{
    if (!m_pServer) return;
    m_pServer->stop();
    m_pGate->close();
    m_registry.closeAll();
    m_pServer.reset();
}

void CDeviceServer::ExitServer()
{
    if (m_pServer) m_pServer->stop();
    if (m_pGate) m_pGate->close();
    m_registry.closeAll();
    m_registry.waitEmpty(std::chrono::seconds(2));
    m_pOwner = nullptr;
}
