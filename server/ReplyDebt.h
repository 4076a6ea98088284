#ifndef PDULINK_SERVER_REPLYDEBT_H
#define PDULINK_SERVER_REPLYDEBT_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <utility>

// The replies a device still owes for requests that gave up waiting. A reply that comes after
// its request timed out must not answer the next request of its kind: it pays the oldest debt
// with its key instead and is discarded. A debt lapses after its window, so a device that never
// answered at all cannot have its later, genuine replies eaten for ever; at most nMaxDebts are
// kept. Not thread-safe: the channel that owns it guards it.
class CReplyDebt {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t nMaxDebts = 64;

    void owe(int nKey, Clock::time_point expiry);
    // A reply with this key came: true when it settles a debt (it is late), false when it is
    // owed to no one that gave up.
    bool settle(int nKey, Clock::time_point now);
    std::size_t size() const { return m_debts.size(); }

private:
    std::deque<std::pair<int, Clock::time_point>> m_debts;  // oldest first
};

#endif
