/*
 * Builds a connected TCP pair over loopback within one process: the device end goes to a
 * CBenchDevice, the host end stays here as a plain blocking descriptor. The constructor does all
 * the setup, and each ping then sends one frame and blocks until a line feed comes back. CFd owns
 * the descriptors while setup can still throw.
 */
#include "RawPingPong.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd)
    {
        if (fd < 0) throw std::runtime_error("socket failed");
    }
    ~CFd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        // With -1 stored, the destructor leaves the descriptor to its new owner.
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};
}  // namespace

CRawPingPong::CRawPingPong()
{
    CFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on loopback");
    CFd device(::socket(AF_INET, SOCK_STREAM, 0));
    if (::connect(device.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("connect failed");
    // One thread can play both ends, because the kernel completes the handshake from the listen
    // backlog before accept is called.
    CFd host(::accept(listener.get(), nullptr, nullptr));
    int one = 1;
    ::setsockopt(host.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_pDevice = std::make_unique<CBenchDevice>(device.release());
    m_pDevice->start();
    m_fdHost = host.release();
}

CRawPingPong::~CRawPingPong()
{
    ::shutdown(m_fdHost, SHUT_RDWR);
    m_pDevice.reset();
    ::close(m_fdHost);
}

bool CRawPingPong::ping(const std::string& frame)
{
    if (::send(m_fdHost, frame.data(), frame.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size()))
        return false;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(m_fdHost, buf, sizeof buf, 0);
        if (n <= 0) return false;
        // A reply may arrive in several pieces; bytes after the line feed in the same piece are
        // dropped.
        if (std::memchr(buf, '\n', static_cast<std::size_t>(n))) return true;
    }
}
