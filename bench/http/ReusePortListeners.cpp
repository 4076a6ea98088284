/*
 * Opens loopback TCP listeners that share one port. The first is bound to port 0, so the kernel
 * picks a free number, and the later ones bind to that number.
 */
#include "ReusePortListeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "HttpCandidate.h"

namespace {
int listenOn(std::uint16_t& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    // Accepted connections inherit TCP_NODELAY: a handshake flight or an answer written in
    // parts must not wait for the client's delayed acknowledgement.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd, http_bench::kBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // When port was 0 on entry, getsockname has supplied the number the kernel picked; on later
    // calls the same value is written back.
    port = ntohs(addr.sin_port);
    return fd;
}
}  // namespace

std::vector<int> CReusePortListeners::open(int n, std::uint16_t& port)
{
    port = 0;
    std::vector<int> fds;
    try {
        for (int i = 0; i < n; ++i) fds.push_back(listenOn(port));
    } catch (...) {
        // The caller gets the full set or nothing: if the third socket fails, the first two are
        // closed before the exception goes on.
        for (int fd : fds) ::close(fd);
        throw;
    }
    return fds;
}
