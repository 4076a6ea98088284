/*
 * Accepts connections and answers logins on a single epoll thread. The listening socket leads to
 * acceptAll, any other descriptor to onReadable, which gathers login bytes until the frame ends
 * and afterwards discards what arrives. Connection records are indexed by descriptor and belong to
 * the loop thread until the destructor has joined it. The logged-in counter is atomic because
 * other threads read it.
 */
#include "RawEpollServer.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include "RawListener.h"

namespace {
const std::string sLoginReply = "Login Successful";
}  // namespace

CRawEpollServer::CRawEpollServer()
{
    m_nListen = CRawListener::open(m_nPort, true);
    m_nEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_nWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_nEpoll < 0 || m_nWake < 0) throw std::runtime_error("epoll or eventfd failed");
    epoll_event event{EPOLLIN, {}};
    event.data.fd = m_nListen;
    ::epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, m_nListen, &event);
    event.data.fd = m_nWake;
    ::epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, m_nWake, &event);
    // Started last, since the loop uses the descriptors and their registrations from its first
    // moment.
    m_thread = std::thread(&CRawEpollServer::run, this);
}

CRawEpollServer::~CRawEpollServer()
{
    std::uint64_t one = 1;
    // Without this wake-up the loop could sleep in epoll_wait for good and the join below would
    // never return.
    if (::write(m_nWake, &one, sizeof one) != sizeof one) std::terminate();
    m_thread.join();
    // The records may be touched here only because the loop thread has ended.
    for (std::size_t fd = 0; fd < m_vConnections.size(); ++fd)
        if (m_vConnections[fd].bOpen) ::close(static_cast<int>(fd));
    ::close(m_nWake);
    ::close(m_nEpoll);
    ::close(m_nListen);
}

void CRawEpollServer::run()
{
    std::vector<epoll_event> events(512);
    for (;;) {
        int n = ::epoll_wait(m_nEpoll, events.data(), static_cast<int>(events.size()), -1);
        for (int i = 0; i < n; ++i) {
            int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == m_nWake) return;
            if (fd == m_nListen)
                acceptAll();
            else
                onReadable(fd);
        }
    }
}

void CRawEpollServer::acceptAll()
{
    for (;;) {
        int fd = ::accept4(m_nListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Descriptor 1500 with 1024 slots grows the table to 2524. Growing moves the records, so
        // no reference to one may be kept across an accept.
        if (static_cast<std::size_t>(fd) >= m_vConnections.size())
            m_vConnections.resize(static_cast<std::size_t>(fd) + 1024);
        m_vConnections[static_cast<std::size_t>(fd)] = Connection{true, false, {}};
        epoll_event event{EPOLLIN, {}};
        event.data.fd = fd;
        ::epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, fd, &event);
    }
}

void CRawEpollServer::onReadable(int fd)
{
    Connection& connection = m_vConnections[static_cast<std::size_t>(fd)];
    char buf[512];
    // One read per event is enough: epoll is level-triggered here and reports the socket again
    // while bytes remain.
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
        closeConnection(fd);
        return;
    }
    if (!connection.bLoggedIn) onLoginBytes(connection, fd, buf, static_cast<std::size_t>(n));
}

void CRawEpollServer::onLoginBytes(Connection& connection, int fd, const char* bytes,
                                   std::size_t n)
{
    connection.sLogin.append(bytes, n);
    // The whole text gathered so far is searched, so an end mark split between two reads is still
    // found.
    if (connection.sLogin.find(" END") == std::string::npos) return;
    // Swapping with an empty string releases the memory, where clear would usually keep the
    // capacity for as long as the connection lives.
    std::string().swap(connection.sLogin);
    ::send(fd, sLoginReply.data(), sLoginReply.size(), MSG_NOSIGNAL);
    connection.bLoggedIn = true;
    ++m_nLoggedIn;
}

void CRawEpollServer::closeConnection(int fd)
{
    Connection& connection = m_vConnections[static_cast<std::size_t>(fd)];
    // Must come before the record is reset, which clears the flag; connections that never logged
    // in were not counted.
    if (connection.bLoggedIn) --m_nLoggedIn;
    connection = Connection{};
    ::close(fd);
}
