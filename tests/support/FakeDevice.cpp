/*
 * Plays a device over a blocking TCP socket, with poll bounding each wait for input. ReadFrame
 * receives in large pieces and keeps what lies past the frame in m_sUnread; ReadBytes and ReadFor
 * hand out that remainder before they touch the socket, so the reads can be mixed without losing
 * bytes. A failed connect or send throws, while a read that runs out of time returns what its kind
 * of result allows.
 */
#include "FakeDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever"; at 0 it still reports data
// that is already there.
int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
}  // namespace

CFakeDevice::CFakeDevice(std::uint16_t port, const std::string& source)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) throw std::runtime_error("socket failed");
    if (!source.empty()) {
        // The port stays 0, so the system picks the source port and only the address is fixed.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(m_fd);
            throw std::runtime_error("bind to " + source + " failed");
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(m_fd);
        throw std::runtime_error("connect failed");
    }
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

CFakeDevice::~CFakeDevice() { Close(); }

std::string CFakeDevice::Frame(const std::string& body)
{
    // The sum covers the body alone, as unsigned bytes modulo 256: "PVC_get" adds up to 648, which
    // gives check='136'.
    unsigned sum = 0;
    for (unsigned char c : body) sum += c;
    return "START " + body + " check='" + std::to_string(sum % 256) + "' END";
}

std::string CFakeDevice::LoginBody(const std::string& id, const std::string& user,
                                   const std::string& password, const std::string& type,
                                   const std::string& device)
{
    return "login id='" + id + "' type='" + type + "' device='" + device + "' user='" + user +
           "' password='" + password + "'";
}

void CFakeDevice::Send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(n);
    }
}

void CFakeDevice::SendFrame(const std::string& body) { Send(Frame(body) + "\n"); }

std::string CFakeDevice::Login(const std::string& id, const std::string& user,
                               const std::string& password, ms window)
{
    SendFrame(LoginBody(id, user, password));
    // "Login Successful" is 16 characters long; of a longer answer the rest stays unread for the
    // next call.
    return ReadBytes(16, window);
}

std::string CFakeDevice::ReadBytes(std::size_t n, ms window)
{
    std::string got = m_sUnread.substr(0, n);
    m_sUnread.erase(0, got.size());
    auto deadline = Clock::now() + window;
    char buf[4096];
    while (got.size() < n) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) break;
        // Asks for no more than is still missing, so nothing past the n bytes has to be put back
        // into m_sUnread.
        ssize_t r = ::recv(m_fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

std::string CFakeDevice::ReadFrame(ms window)
{
    auto deadline = Clock::now() + window;
    char buf[4096];
    std::size_t end;
    while ((end = m_sUnread.find(" END")) == std::string::npos) {
        pollfd p{m_fd, POLLIN, 0};
        // On a timeout the partial frame stays in m_sUnread and the next call carries on from it.
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) return "";
        ssize_t r = ::recv(m_fd, buf, sizeof buf, 0);
        if (r <= 0) {
            // Only this method sets the flag; the other reads just stop when the connection ends.
            m_bPeerClosed = true;
            return "";
        }
        m_sUnread.append(buf, static_cast<std::size_t>(r));
    }
    std::string frame = m_sUnread.substr(0, end + 4);
    m_sUnread.erase(0, end + 4);
    return frame;
}

std::string CFakeDevice::ReadFor(ms window)
{
    std::string got;
    got.swap(m_sUnread);
    auto deadline = Clock::now() + window;
    char buf[4096];
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        // Data does not end the loop: the call lasts the whole window unless the connection ends
        // first.
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) break;
        ssize_t r = ::recv(m_fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

bool CFakeDevice::WaitClosed(ms window)
{
    auto deadline = Clock::now() + window;
    char buf[4096];
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) return false;
        ssize_t r = ::recv(m_fd, buf, sizeof buf, 0);
        if (r == 0) return true;
        // A reset by the peer counts as closed too; other errors do not.
        if (r < 0) return errno == ECONNRESET;
    }
}

void CFakeDevice::Reset()
{
    if (m_fd < 0) return;
    // Lingering switched on with a time of zero makes close drop unsent data and send a reset.
    linger l{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
}

void CFakeDevice::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    // Marks the descriptor as gone, so that the destructor may follow an explicit Close or Reset
    // without closing a reused number.
    m_fd = -1;
}
