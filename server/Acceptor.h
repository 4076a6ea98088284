#ifndef PDULINK_SERVER_ACCEPTOR_H
#define PDULINK_SERVER_ACCEPTOR_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "CloexecServerSocket.h"
#include "DeviceConnection.h"
#include "EventLoop.h"
#include "LoopHandler.h"

// The listening socket of one run, watched by the first event loop: takes new connections in
// batches (accept4, non-blocking and close-on-exec at once), lets the run's gate judge each and
// hands the admitted ones to the loops in turn. One refused (over its source's share of the
// pre-login places) is closed at once with a log line. When the process is out of descriptors,
// a spare descriptor kept for the purpose is let go to take the waiting connection and close it
// at once, with a log line, so the backlog does not fill with connections nobody serves; when
// even that fails the listener pauses briefly instead of spinning on the error.
//
// Owned by the listener for one run; the loop holds it weakly. The connections it makes are
// owned by the registry.
class CAcceptor : public CLoopHandler, public std::enable_shared_from_this<CAcceptor> {
public:
    // socket: bound and listening; loops: the first one watches the socket; serving: what
    // every connection of the run is served by (its loop is replaced per connection).
    CAcceptor(CCloexecServerSocket socket, std::vector<CEventLoop*> loops,
              CDeviceConnection::Serving serving);
    ~CAcceptor() override;

    void start();
    // Any thread: stops accepting and closes the listening socket; an accept under way on the
    // loop thread is finished first, and its connections are in the registry when this returns.
    void close();

    void onEvents(std::uint32_t events) override;
    void onDeadline(Clock::time_point when) override;

private:
    // False when the batch is over (nothing waiting, or paused).
    bool acceptOne();
    void serve(int fd, const Poco::Net::SocketAddress& peer);
    // Out of descriptors: true when a waiting connection was taken and closed with the spare.
    bool shed();
    void pause();
    int listenFd() const;

    std::mutex m_mutex;  // the loop's accepting and close() take turns
    CCloexecServerSocket m_socket;
    const std::vector<CEventLoop*> m_loops;  // the listener's; they outlive every run
    CDeviceConnection::Serving m_serving;
    CEventLoop::Token m_nToken = 0;
    std::size_t m_nNextLoop = 0;  // loop thread only
    int m_nSpare = -1;            // owned; guarded by m_mutex
    bool m_bClosed = false;       // guarded by m_mutex
    bool m_bPaused = false;       // guarded by m_mutex
};

#endif
