#include "HttpConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {
// Where the body of a complete answer in `in` ends, or npos while it is not all there.
std::size_t answerEnd(const std::string& in)
{
    const std::size_t head = in.find("\r\n\r\n");
    if (head == std::string::npos) return std::string::npos;
    std::string lower = in.substr(0, head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t field = lower.find("\r\ncontent-length:");
    const std::size_t length =
        field == std::string::npos ? 0 : std::strtoul(lower.c_str() + field + 17, nullptr, 10);
    const std::size_t end = head + 4 + length;
    return in.size() >= end ? end : std::string::npos;
}
}  // namespace

CHttpConnection::~CHttpConnection()
{
    if (m_pSsl) SSL_free(m_pSsl);
    if (m_fd >= 0) ::close(m_fd);
}

bool CHttpConnection::wait(short events, Clock::time_point deadline) const
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{m_fd, events, 0};
    return ::poll(&p, 1, static_cast<int>(left)) > 0;
}

bool CHttpConnection::open(std::uint16_t port, Clock::time_point deadline)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    linger reset{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS || !wait(POLLOUT, deadline)) return false;
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return false;
    }
    return !m_pTls || handshake(deadline);
}

bool CHttpConnection::handshake(Clock::time_point deadline)
{
    m_pSsl = SSL_new(m_pTls);
    SSL_set_fd(m_pSsl, m_fd);
    for (;;) {
        int rc = SSL_connect(m_pSsl);
        if (rc == 1) return true;
        if (!retryTls(rc, deadline)) return false;
    }
}

bool CHttpConnection::retryTls(int rc, Clock::time_point deadline)
{
    switch (SSL_get_error(m_pSsl, rc)) {
    case SSL_ERROR_WANT_READ: return wait(POLLIN, deadline);
    case SSL_ERROR_WANT_WRITE: return wait(POLLOUT, deadline);
    default: return false;
    }
}

int CHttpConnection::get(const std::string& path, Clock::time_point deadline)
{
    if (m_fd < 0 || !sendAll("GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n", deadline))
        return 0;
    std::size_t end;
    while ((end = answerEnd(m_sIn)) == std::string::npos)
        if (!receive(deadline)) return 0;
    const int status = m_sIn.size() > 12 ? std::atoi(m_sIn.c_str() + 9) : 0;
    m_sIn.erase(0, end);
    return status;
}

bool CHttpConnection::sendAll(const std::string& bytes, Clock::time_point deadline)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (m_pSsl) {
            int rc = SSL_write(m_pSsl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (rc > 0)
                sent += static_cast<std::size_t>(rc);
            else if (!retryTls(rc, deadline))
                return false;
            continue;
        }
        ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN)
            return false;
        else if (!wait(POLLOUT, deadline))
            return false;
    }
    return true;
}

bool CHttpConnection::receive(Clock::time_point deadline)
{
    char buf[4096];
    for (;;) {
        if (m_pSsl) {
            int rc = SSL_read(m_pSsl, buf, sizeof buf);
            if (rc > 0) {
                m_sIn.append(buf, static_cast<std::size_t>(rc));
                return true;
            }
            if (!retryTls(rc, deadline)) return false;
            continue;
        }
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) {
            m_sIn.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0 || errno != EAGAIN || !wait(POLLIN, deadline)) return false;
    }
}
