#ifndef PDULINK_SERVER_LOOPHANDLER_H
#define PDULINK_SERVER_LOOPHANDLER_H

#include <chrono>
#include <cstdint>

// What an event loop calls for a descriptor it watches and for the deadlines set for it, on the
// loop's own thread. Both must return at once (no host code, no waiting): every other
// descriptor of the loop waits meanwhile. Neither may raise: nothing above them would catch
// it. The loop holds a share of the handler for the length of a call only, so a call may come
// just after the handler asked not to be watched any more.
class CLoopHandler {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~CLoopHandler() = default;
    // events: the epoll event bits that fired.
    virtual void onEvents(std::uint32_t events) = 0;
    // A deadline set for `when` has come.
    virtual void onDeadline(Clock::time_point when) = 0;
};

#endif
