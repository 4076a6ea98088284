#ifndef PDULINK_SERVER_EVENTBUDGET_H
#define PDULINK_SERVER_EVENTBUDGET_H

#include <chrono>
#include <cstdint>
#include <mutex>

// A token bucket for events that outsiders can cause at any rate (refused logins): a burst may
// pass, then events pass at a steady rate, and the ones held back are counted so the next event
// that passes can say how many it stands for. Any thread.
class CEventBudget {
public:
    using Clock = std::chrono::steady_clock;

    // True when an event may be emitted now; `suppressed` is then the number held back since
    // the previous one that passed.
    bool take(Clock::time_point now, double dPerSecond, int nBurst, std::uint64_t& suppressed);

private:
    std::mutex m_mutex;
    double m_dTokens = -1.0;  // negative: not filled yet
    Clock::time_point m_last;
    std::uint64_t m_nSuppressed = 0;
};

#endif
