#ifndef PDULINK_BENCH_RAWEPOLLSERVER_H
#define PDULINK_BENCH_RAWEPOLLSERVER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// The event-driven baseline of the scale benchmark: every connection on one epoll loop, with no
// more of the device protocol than the swarm needs (read the login frame, answer "Login
// Successful", then read and drop heartbeats). It checks nothing and keeps a few bytes per
// connection, so what the library spends beyond it is the cost of the library's own work.
//
// Owned by the benchmark phase that creates it; its loop thread is its own, started here and
// joined by the destructor, and the only one that touches the connections.
class CRawEpollServer {
public:
    // Listens on 127.0.0.1, on a port the system picks.
    CRawEpollServer();
    ~CRawEpollServer();
    CRawEpollServer(const CRawEpollServer&) = delete;
    CRawEpollServer& operator=(const CRawEpollServer&) = delete;

    std::uint16_t port() const { return m_nPort; }
    // Connections that were answered "Login Successful" and are still open.
    std::size_t loggedIn() const { return m_nLoggedIn; }

private:
    struct Connection {
        bool bOpen = false;
        bool bLoggedIn = false;
        std::string sLogin;  // the login frame so far; empty once answered
    };

    void run();
    void acceptAll();
    void onReadable(int fd);
    void onLoginBytes(Connection& connection, int fd, const char* bytes, std::size_t n);
    void closeConnection(int fd);

    int m_nListen = -1;
    int m_nEpoll = -1;
    int m_nWake = -1;  // eventfd: the destructor ends the loop through it
    std::uint16_t m_nPort = 0;
    std::atomic<std::size_t> m_nLoggedIn{0};
    std::vector<Connection> m_vConnections;  // by descriptor; loop thread only
    std::thread m_thread;
};

#endif
