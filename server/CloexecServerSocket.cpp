#include "CloexecServerSocket.h"

#include <sys/socket.h>

#include <cerrno>

#include <Poco/Net/StreamSocketImpl.h>

Poco::Net::SocketImpl* CCloexecServerSocketImpl::acceptConnection(
    Poco::Net::SocketAddress& clientAddr)
{
    sockaddr_storage address{};
    int fd;
    socklen_t length;
    do {
        length = sizeof address;
        fd = ::accept4(sockfd(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) error(errno);
    clientAddr = Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&address), length);
    return new Poco::Net::StreamSocketImpl(fd);
}

void CCloexecServerSocketImpl::init(int af) { initSocket(af, SOCK_STREAM | SOCK_CLOEXEC); }

CCloexecServerSocket::CCloexecServerSocket()
    : Poco::Net::ServerSocket(new CCloexecServerSocketImpl, true)
{
}
