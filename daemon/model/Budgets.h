#ifndef PDULINKD_BUDGETS_H
#define PDULINKD_BUDGETS_H

#include <cstddef>

#include "Clock.h"

namespace pdulinkd {

// Every wait of a device command, derived from the library's own bounds, so that no waiter
// leaves before its command's answer can come and no command reaches a device after its
// waiter left.
//
// A command (switch, telemetry request, disconnect) gets its deadline once, where it starts:
// the latest moment its library call may begin. The HTTP handler makes it now + kQueueS, a
// job step its due time + kQueueS; across the bus it travels as the milliseconds left. A
// device's queue answers a task that is still waiting at its deadline "timeout, not sent" and
// never calls the library for it. A call that began in time ends within kCallS, so whoever
// waits until heardBy() hears how it ended. For a POST at t:
//
//   t ...... queued ...... t+4 deadline ... call: send 3 s, reply 3 s ... t+10 ... bus ... t+11
//   (a call begun by t+4 has ended by t+10 on the holding node, its answer is back by t+11)
namespace budget {

// The library's link settings (pdulink.h): a send to a device blocks at most 3 s, and a
// device has 3 s to answer before the call returns PDU_E_TIMEOUT.
constexpr double kLibrarySendS = 3;
constexpr double kLibraryReplyS = 3;
// Longest a library call runs once it began. (The library also makes requests of one kind to
// one device take turns; a device's queue runs its commands one at a time, so no call of the
// daemon waits for a turn.)
constexpr double kCallS = kLibrarySendS + kLibraryReplyS;
// How long a command may wait behind the others of its device.
constexpr double kQueueS = 4;
// Commands one device's queue holds; one more is refused at once (busy).
constexpr std::size_t kQueueDepth = 16;
// For what must still run behind a full queue of slow commands (closing the connection of a
// device another node took over, registering a new connection's callbacks): every call of a
// full queue, and its own.
constexpr double kHousekeepingQueueS = (kQueueDepth + 1) * kCallS;
// A command for a device another node holds: the request's and the answer's way over NATS.
constexpr double kBusS = 1;
// A waiter's thread wakes and the answer's callback runs.
constexpr double kWakeS = 0.5;
// After a switch that was sent but not confirmed: how long the daemon waits for the device's
// next outlet report, to record what the switch did.
constexpr double kObserveS = 60;

}  // namespace budget

// The latest moment a command's library call may begin, in monotonic seconds (nowMono()).
struct SDeadline {
    double at = 0;

    static SDeadline in(double seconds) { return {nowMono() + seconds}; }
    bool passed() const { return nowMono() > at; }
    double leftS() const { return at - nowMono(); }
    // By then the command has ended wherever it ran (a call begun at the deadline, and its
    // answer's way back over the bus).
    double endedBy() const { return at + budget::kCallS + budget::kBusS; }
    // When a waiter gives up: its answer came by then, or never will.
    double heardBy() const { return endedBy() + budget::kWakeS; }
};

}  // namespace pdulinkd

#endif
