#include "RawThreadServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "RawListener.h"

namespace {
const std::string sLoginReply = "Login Successful";
// How often the acceptor looks at the stop flag while no connection arrives.
constexpr int nAcceptPollMs = 50;
}  // namespace

CRawThreadServer::CRawThreadServer()
{
    m_nListen = CRawListener::open(m_nPort, false);
    m_acceptor = std::thread(&CRawThreadServer::acceptLoop, this);
}

CRawThreadServer::~CRawThreadServer()
{
    m_bStop = true;
    m_acceptor.join();
    // The acceptor is gone: the lists no longer grow.
    for (int fd : m_vDescriptors) ::shutdown(fd, SHUT_RDWR);
    for (std::thread& thread : m_vThreads) thread.join();
    for (int fd : m_vDescriptors) ::close(fd);
    ::close(m_nListen);
}

void CRawThreadServer::acceptLoop()
{
    while (!m_bStop) {
        pollfd pfd{m_nListen, POLLIN, 0};
        if (::poll(&pfd, 1, nAcceptPollMs) <= 0) continue;
        int fd = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vDescriptors.push_back(fd);
        try {
            m_vThreads.emplace_back(&CRawThreadServer::serve, this, fd);
        } catch (const std::system_error&) {
            // No thread left in the system: the connection is refused, the storm stalls and
            // the phase reports how far it got.
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

void CRawThreadServer::serve(int fd)
{
    if (!readLogin(fd)) return;
    ::send(fd, sLoginReply.data(), sLoginReply.size(), MSG_NOSIGNAL);
    ++m_nLoggedIn;
    // Heartbeats until the device or the destructor's shutdown ends the connection.
    char buf[512];
    while (::recv(fd, buf, sizeof buf, 0) > 0) continue;
    --m_nLoggedIn;
}

bool CRawThreadServer::readLogin(int fd)
{
    std::string login;
    char buf[512];
    while (login.find(" END") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        login.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}
