#ifndef PDUSIM_SIMTIMERS_H
#define PDUSIM_SIMTIMERS_H

#include <cstdint>
#include <queue>
#include <vector>

#include "SimClock.h"

enum class SimTimer : std::uint8_t {
    Heartbeat,   // time for the next "S\n"
    LoginWait,   // the login has waited long for its answer
    Warn,        // time for the next scheduled warning
    Disconnect,  // the --disconnect-after fault is due
    Reply,       // a delayed answer is due
    Write,       // the pause between two writes is over
    Reconnect,   // the pause before reconnecting is over
};

// Every device's timers in one heap. A timer is never cancelled: it carries the session of its
// device (a session is one connection), and a device ignores timers of sessions that ended. So
// ending a connection costs nothing here, and stale entries drain as they fall due.
class CSimTimers {
public:
    struct Entry {
        SimTime tWhen;
        std::uint32_t nDevice;
        std::uint32_t nSession;
        SimTimer eKind;
    };

    void Add(SimTime tWhen, std::uint32_t nDevice, std::uint32_t nSession, SimTimer eKind);
    // Takes the earliest entry if it is due at tNow.
    bool PopDue(SimTime tNow, Entry& out);
    // Time from tNow to the earliest entry, 0 when one is due; nLimitMs when there is none or it
    // lies further off.
    int WaitMs(SimTime tNow, int nLimitMs) const;

private:
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const { return a.tWhen > b.tWhen; }
    };
    std::priority_queue<Entry, std::vector<Entry>, Later> m_heap;
};

#endif
