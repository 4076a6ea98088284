/*
 * Hands Poco's socket creation a type that carries the close-on-exec flag.
 */
#include "CloexecServerSocket.h"

#include <sys/socket.h>

void CCloexecServerSocketImpl::init(int af) { initSocket(af, SOCK_STREAM | SOCK_CLOEXEC); }

CCloexecServerSocket::CCloexecServerSocket()
    : Poco::Net::ServerSocket(new CCloexecServerSocketImpl, true)
{
}
