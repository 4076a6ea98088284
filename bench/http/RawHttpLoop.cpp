#include "RawHttpLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "HttpCandidate.h"

namespace {
// A head that has not ended by then is not a request the floor answers.
constexpr std::size_t nMaxHead = 8192;

const std::string sHealthReply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " +
                                 std::to_string(http_bench::kHealthBody.size()) + "\r\n\r\n" +
                                 http_bench::kHealthBody;
const std::string sStreamHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                "Cache-Control: no-store\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string sNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

std::string chunk(const std::string& data)
{
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}
const std::string sStreamChunk = chunk(http_bench::kStreamLine);

bool sendAll(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(bytes.size());
}

void watch(int epoll, int fd)
{
    epoll_event event{EPOLLIN, {}};
    event.data.fd = fd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
}
}  // namespace

CRawHttpLoop::CRawHttpLoop(int listenFd, std::chrono::milliseconds tick) : m_nListen(listenFd)
{
    m_nEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_nWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_nTimer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (m_nEpoll < 0 || m_nWake < 0 || m_nTimer < 0)
        throw std::runtime_error("epoll, eventfd or timerfd failed");
    const long nanoseconds = std::chrono::nanoseconds(tick).count();
    itimerspec every{};
    every.it_interval.tv_sec = nanoseconds / 1000000000L;
    every.it_interval.tv_nsec = nanoseconds % 1000000000L;
    every.it_value = every.it_interval;
    ::timerfd_settime(m_nTimer, 0, &every, nullptr);
    watch(m_nEpoll, m_nListen);
    watch(m_nEpoll, m_nWake);
    watch(m_nEpoll, m_nTimer);
    m_thread = std::thread(&CRawHttpLoop::run, this);
}

CRawHttpLoop::~CRawHttpLoop()
{
    std::uint64_t one = 1;
    if (::write(m_nWake, &one, sizeof one) != sizeof one) std::terminate();
    m_thread.join();
    for (std::size_t fd = 0; fd < m_vConnections.size(); ++fd)
        if (m_vConnections[fd].bOpen) ::close(static_cast<int>(fd));
    ::close(m_nTimer);
    ::close(m_nWake);
    ::close(m_nEpoll);
    ::close(m_nListen);
}

void CRawHttpLoop::run()
{
    std::vector<epoll_event> events(512);
    for (;;) {
        fanOut();
        int n = ::epoll_wait(m_nEpoll, events.data(), static_cast<int>(events.size()),
                             m_vDue.empty() ? -1 : 0);
        for (int i = 0; i < n; ++i) {
            int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == m_nWake) return;
            if (fd == m_nListen)
                acceptAll();
            else if (fd == m_nTimer)
                tick();
            else
                onReadable(fd);
        }
    }
}

void CRawHttpLoop::acceptAll()
{
    for (;;) {
        int fd = ::accept4(m_nListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (static_cast<std::size_t>(fd) >= m_vConnections.size())
            m_vConnections.resize(static_cast<std::size_t>(fd) + 1024);
        m_vConnections[static_cast<std::size_t>(fd)] = Connection{true, ++m_nGenerations, false, 0, {}};
        watch(m_nEpoll, fd);
    }
}

void CRawHttpLoop::onReadable(int fd)
{
    Connection& connection = m_vConnections[static_cast<std::size_t>(fd)];
    char buf[2048];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
        closeConnection(fd);
        return;
    }
    if (connection.bStream) return;  // a stream's client has nothing more to say
    connection.sIn.append(buf, static_cast<std::size_t>(n));
    if (answer(fd, connection) && connection.sIn.size() > nMaxHead) closeConnection(fd);
}

bool CRawHttpLoop::answer(int fd, Connection& connection)
{
    std::size_t end;
    while (!connection.bStream && (end = connection.sIn.find("\r\n\r\n")) != std::string::npos) {
        const std::size_t space = connection.sIn.find(' ');
        const std::size_t pathEnd = connection.sIn.find(' ', space + 1);
        const std::string path = connection.sIn.substr(space + 1, pathEnd - space - 1);
        connection.sIn.erase(0, end + 4);
        bool bSent;
        if (path == "/healthz") {
            bSent = sendAll(fd, sHealthReply);
        } else if (path == "/stream") {
            bSent = sendAll(fd, sStreamHead);
            connection.bStream = true;
            connection.nStreamSlot = m_vStreams.size();
            m_vStreams.push_back(fd);
            std::string().swap(connection.sIn);
        } else {
            bSent = sendAll(fd, sNotFound);
        }
        if (!bSent) {
            closeConnection(fd);
            return false;
        }
    }
    return true;
}

void CRawHttpLoop::tick()
{
    std::uint64_t expirations = 0;
    if (::read(m_nTimer, &expirations, sizeof expirations) != sizeof expirations) return;
    // A stream still owed the last tick's line gets this one instead.
    m_vDue.clear();
    for (int fd : m_vStreams)
        m_vDue.emplace_back(fd, m_vConnections[static_cast<std::size_t>(fd)].nGeneration);
}

void CRawHttpLoop::fanOut()
{
    for (std::size_t n = 0; n < http_bench::kFanOutSlice && !m_vDue.empty(); ++n) {
        const auto [fd, generation] = m_vDue.back();
        m_vDue.pop_back();
        const Connection& connection = m_vConnections[static_cast<std::size_t>(fd)];
        if (!connection.bStream || connection.nGeneration != generation) continue;
        if (::send(fd, sStreamChunk.data(), sStreamChunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
            errno != EAGAIN)
            closeConnection(fd);
    }
}

void CRawHttpLoop::closeConnection(int fd)
{
    Connection& connection = m_vConnections[static_cast<std::size_t>(fd)];
    if (connection.bStream) {
        const int moved = m_vStreams.back();
        m_vStreams[connection.nStreamSlot] = moved;
        m_vConnections[static_cast<std::size_t>(moved)].nStreamSlot = connection.nStreamSlot;
        m_vStreams.pop_back();
    }
    connection = Connection{};
    ::close(fd);
}
