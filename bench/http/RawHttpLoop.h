#ifndef PDULINK_BENCH_RAWHTTPLOOP_H
#define PDULINK_BENCH_RAWHTTPLOOP_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One loop of the raw floor: a thread on epoll with its own listening socket, serving the
// benchmark's two routes with no more HTTP than they need (a request is its head up to the
// blank line; bodies, limits and deadlines are not looked at). It keeps a string per
// connection and writes each stream's line straight to its socket, dropping it when the socket
// is full, so what a library spends beyond it is the cost of the library's own work. A tick's
// lines go out kFanOutSlice streams at a time, with the loop's other events between slices.
//
// Owned by CRawHttpServer; the loop thread is its own, started here and joined by the
// destructor, and the only one that touches the connections.
class CRawHttpLoop {
public:
    // Takes the listening descriptor over.
    CRawHttpLoop(int listenFd, std::chrono::milliseconds tick);
    ~CRawHttpLoop();
    CRawHttpLoop(const CRawHttpLoop&) = delete;
    CRawHttpLoop& operator=(const CRawHttpLoop&) = delete;

private:
    struct Connection {
        bool bOpen = false;
        std::uint32_t nGeneration = 0;  // tells a reused descriptor from the one a line was due to
        bool bStream = false;
        std::size_t nStreamSlot = 0;  // its place in m_vStreams while bStream
        std::string sIn;              // the request head so far
    };

    void run();
    void acceptAll();
    void onReadable(int fd);
    // Answers every complete request head in the connection's buffer; false when it closed.
    bool answer(int fd, Connection& connection);
    void tick();
    void fanOut();
    void closeConnection(int fd);

    int m_nListen = -1;
    int m_nEpoll = -1;
    int m_nTimer = -1;  // timerfd: one line to every stream each tick
    int m_nWake = -1;   // eventfd: the destructor ends the loop through it
    std::vector<Connection> m_vConnections;  // by descriptor; loop thread only
    std::vector<int> m_vStreams;             // loop thread only
    // Streams still owed this tick's line, by descriptor and generation; loop thread only.
    std::vector<std::pair<int, std::uint32_t>> m_vDue;
    std::uint32_t m_nGenerations = 0;
    std::thread m_thread;
};

#endif
