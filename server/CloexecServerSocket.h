#ifndef PDULINK_SERVER_CLOEXECSERVERSOCKET_H
#define PDULINK_SERVER_CLOEXECSERVERSOCKET_H

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/ServerSocketImpl.h>

// A listening socket whose own descriptor and every accepted one are close-on-exec from the
// moment they exist. Marking them afterwards leaves a window in which a host thread that forks
// and executes a child hands it the descriptor (the child then holds the port or a device's
// connection); socket() and accept4() take the flag atomically.
class CCloexecServerSocketImpl : public Poco::Net::ServerSocketImpl {
public:
    Poco::Net::SocketImpl* acceptConnection(Poco::Net::SocketAddress& clientAddr) override;

protected:
    void init(int af) override;
};

class CCloexecServerSocket : public Poco::Net::ServerSocket {
public:
    CCloexecServerSocket();
};

#endif
