#ifndef PDULINK_BENCH_RAWTHREADSERVER_H
#define PDULINK_BENCH_RAWTHREADSERVER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// The thread-per-connection baseline of the scale benchmark: an acceptor thread and one plain
// thread per connection with blocking reads, speaking as little of the device protocol as the
// swarm needs (the login frame answered "Login Successful", heartbeats read and dropped).
//
// Owned by the benchmark phase that creates it. The acceptor and every connection thread are
// its own: the destructor shuts every connection down and joins them all before it closes a
// descriptor, so no thread ever reads a descriptor that was closed (and perhaps reused).
class CRawThreadServer {
public:
    // Listens on 127.0.0.1, on a port the system picks.
    CRawThreadServer();
    ~CRawThreadServer();
    CRawThreadServer(const CRawThreadServer&) = delete;
    CRawThreadServer& operator=(const CRawThreadServer&) = delete;

    std::uint16_t port() const { return m_nPort; }
    // Connections that were answered "Login Successful" and are still open.
    std::size_t loggedIn() const { return m_nLoggedIn; }

private:
    void acceptLoop();
    void serve(int fd);
    bool readLogin(int fd);

    int m_nListen = -1;
    std::uint16_t m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<std::size_t> m_nLoggedIn{0};
    std::mutex m_mutex;               // guards the two lists below
    std::vector<int> m_vDescriptors;  // every accepted connection, closed by the destructor
    std::vector<std::thread> m_vThreads;
    std::thread m_acceptor;
};

#endif
