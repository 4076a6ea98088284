#ifndef PDULINK_SERVER_CLOEXECSERVERSOCKET_H
#define PDULINK_SERVER_CLOEXECSERVERSOCKET_H

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/ServerSocketImpl.h>

// A listening socket whose descriptor is close-on-exec from the moment it exists. Marking it
// afterwards leaves a window in which a host thread that forks and executes a child hands it the
// descriptor (the child then holds the port); socket() takes the flag atomically, as accept4()
// does for every accepted one (the acceptor's).
class CCloexecServerSocketImpl : public Poco::Net::ServerSocketImpl {
protected:
    void init(int af) override;
};

class CCloexecServerSocket : public Poco::Net::ServerSocket {
public:
    CCloexecServerSocket();
};

#endif
