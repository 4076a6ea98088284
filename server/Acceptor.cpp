/*
 * Drives the listening socket through one-shot events: start() arms it, onEvents() accepts until
 * the batch is over and arms it again, and serve() turns each admitted descriptor into a started
 * connection. When shed() cannot help, or memory runs out, pause() leaves the socket unarmed until
 * onDeadline() arms it. The mutex is held through a whole batch, and the closed flag it guards
 * keeps a late event or deadline from touching a socket that close() has closed.
 */
#include "Acceptor.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

#include "LogGlobals.h"
#include "LoginGate.h"

namespace {
const char* const sSource = "DeviceServer";
constexpr std::uint32_t kListenEvents = EPOLLIN | EPOLLONESHOT;
// Connections taken per event before the loop serves its other descriptors.
constexpr int kBatch = 64;
constexpr std::chrono::milliseconds kPause{100};

int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

int acceptFrom(int listenFd, sockaddr_storage& address, socklen_t& length)
{
    length = sizeof address;
    return ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
}
}  // namespace

CAcceptor::CAcceptor(CCloexecServerSocket socket, std::vector<CEventLoop*> loops,
                     CDeviceConnection::Serving serving)
    : m_socket(std::move(socket)), m_loops(std::move(loops)), m_serving(std::move(serving)),
      m_nSpare(openSpare())
{
}

CAcceptor::~CAcceptor()
{
    if (m_nSpare >= 0) ::close(m_nSpare);
}

int CAcceptor::listenFd() const { return m_socket.impl()->sockfd(); }

void CAcceptor::start()
{
    m_socket.setBlocking(false);
    // An event that comes at once waits on this lock until the token is stored; onEvents() needs
    // the token to arm the socket again.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nToken = m_loops.front()->watch(listenFd(), kListenEvents, weak_from_this());
}

void CAcceptor::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bClosed) return;
    m_bClosed = true;
    // Unwatched before it is closed, while the descriptor number still names this socket.
    m_loops.front()->unwatch(m_nToken, listenFd());
    m_socket.close();
}

void CAcceptor::onEvents(std::uint32_t)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bClosed) return;
    int n = 0;
    // At most 64 calls; without EPOLLET, connections still waiting raise a new event once the
    // socket is armed again.
    while (n++ < kBatch && acceptOne()) {
    }
    if (!m_bPaused) m_loops.front()->rearm(m_nToken, listenFd(), kListenEvents);
}

void CAcceptor::onDeadline(Clock::time_point)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bClosed || !m_bPaused) return;
    m_bPaused = false;
    m_loops.front()->rearm(m_nToken, listenFd(), kListenEvents);
}

bool CAcceptor::acceptOne()
{
    sockaddr_storage address{};
    socklen_t length;
    const int fd = acceptFrom(listenFd(), address, length);
    if (fd >= 0) {
        serve(fd, Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&address), length));
        return true;
    }
    switch (errno) {
    case EAGAIN:
    case EINVAL:  // not listening any more
        return false;
    case EMFILE:
    case ENFILE:
        if (shed()) return true;
        pause();
        return false;
    case ENOBUFS:
    case ENOMEM:
        PDU_LOG(sSource, "accept: %s", std::strerror(errno));
        pause();
        return false;
    default:  // the connection failed before it was taken (reset, aborted...): the next one
        // Counts toward the batch, so an error that keeps coming back cannot hold the loop here.
        return true;
    }
}

void CAcceptor::serve(int fd, const Poco::Net::SocketAddress& peer)
{
    const std::string source = peer.host().toString();
    // The place admitted here is claimed by descriptor number in the connection's constructor, so
    // both must get the same fd.
    if (!m_serving.gate->admit(source, fd)) {
        PDU_LOG(sSource, "connection from %s refused: too many connections not logged in",
                source.c_str());
        ::close(fd);
        return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const CDeviceConnection::Serving forLoop{*m_loops[m_nNextLoop], m_serving.pool,
                                             m_serving.registry, m_serving.credentials,
                                             m_serving.owner, m_serving.gate, m_serving.backoff};
    // With three loops the index runs 0, 1, 2 and back to 0; an empty vector would divide by zero.
    m_nNextLoop = (m_nNextLoop + 1) % m_loops.size();
    std::shared_ptr<CDeviceConnection> connection;
    try {
        connection = std::make_shared<CDeviceConnection>(fd, peer.toString(), source, forLoop);
    } catch (const std::exception& e) {
        // Nothing owns the descriptor yet; its unclaimed place is let go when the gate sees
        // the descriptor again.
        PDU_LOG(sSource, "Exception:%s", e.what());
        ::close(fd);
        return;
    }
    // start() puts a share in the registry; without it the connection would die with the local
    // share on return.
    connection->start();
}

bool CAcceptor::shed()
{
    if (m_nSpare < 0) return false;
    ::close(m_nSpare);
    sockaddr_storage address{};
    socklen_t length;
    const int fd = acceptFrom(listenFd(), address, length);
    m_nSpare = openSpare();
    // The waiting connection may have gone, or another thread may have taken the freed descriptor;
    // acceptOne() then pauses.
    if (fd < 0) return false;
    const Poco::Net::SocketAddress peer(reinterpret_cast<const sockaddr*>(&address), length);
    PDU_LOG(sSource, "connection from %s refused: no descriptor free",
            peer.host().toString().c_str());
    ::close(fd);
    return true;
}

void CAcceptor::pause()
{
    m_bPaused = true;
    // In 100 ms the loop calls onDeadline(), which clears the flag and arms the socket.
    m_loops.front()->at(m_nToken, Clock::now() + kPause);
}
