#include "DeviceServer.h"

#include <fcntl.h>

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

#include "ConentionFactory.h"
#include "LogGlobals.h"
#include "ServerLimits.h"

CDeviceServer* CDeviceServer::m_pInstance = nullptr;
std::mutex CDeviceServer::m_mtxCreate;

namespace {
const char* const sSource = "DeviceServer";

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

int maxConnectionsFromEnvironment()
{
    const char* text = std::getenv("PDULINK_MAX_CONNECTIONS");
    if (!text) return nDefaultMaxConnections;
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && n >= 1 && n <= nMaxMaxConnections)
        return static_cast<int>(n);
    PDU_LOG(sSource, "PDULINK_MAX_CONNECTIONS=%s is not a number from 1 to %d; serving %d",
            text, nMaxMaxConnections, nDefaultMaxConnections);
    return nDefaultMaxConnections;
}
}  // namespace

CDeviceServer::CDeviceServer() : m_pParams(new Poco::Net::TCPServerParams)
{
    m_pParams->setMaxThreads(nDefaultMaxConnections);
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

void CDeviceServer::StartServer(unsigned short port)
{
    m_nPort = port;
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

// One pool serves the connections of every start; a later start that is allowed more
// connections grows it. Its threads outlive a stop for as long as their connections run.
void CDeviceServer::prepareWorkers()
{
    int nMax = maxConnectionsFromEnvironment();
    m_pParams->setMaxThreads(nMax);
    if (!m_pWorkers) {
        m_pWorkers = std::make_unique<Poco::ThreadPool>("pdulink", 1, nMax, 60, nWorkerStackSize);
    } else if (m_pWorkers->capacity() < nMax) {
        m_pWorkers->addCapacity(nMax - m_pWorkers->capacity());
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
        Poco::Net::ServerSocket socket;
        // Address reuse lets a restart bind while old connections linger in TIME_WAIT; port
        // reuse stays off, so a port that another listener holds fails instead of sharing.
        socket.bind(Poco::Net::SocketAddress(Poco::Net::IPAddress(), m_nPort), true, false);
        CloseOnExec(socket);
        socket.listen(nListenBacklog);
        m_nPort = socket.address().port();
        m_pServer = std::make_unique<Poco::Net::TCPServer>(
            new CConentionFactory(m_registry, m_credentials), *m_pWorkers, socket, m_pParams);
    } catch (const Poco::Exception& e) {
        m_pStartError.reset(e.clone());
    }
    return EXIT_OK;
}

void CDeviceServer::CloseOnExec(const Poco::Net::Socket& socket)
{
    int fd = socket.impl()->sockfd();
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0)
        throw Poco::Net::NetException("cannot mark the socket close-on-exec");
}

void CDeviceServer::StopServer()
{
    if (!m_pServer) return;
    m_pServer->stop();
    m_registry.closeAll();
    m_pServer.reset();
}

void CDeviceServer::ExitServer()
{
    if (m_pServer) m_pServer->stop();
    m_registry.closeAll();
    m_registry.waitEmpty(std::chrono::seconds(2));
}
