#ifndef PDULINK_SERVER_DEADLINEQUEUE_H
#define PDULINK_SERVER_DEADLINEQUEUE_H

#include <chrono>
#include <cstdint>
#include <queue>
#include <vector>

// The deadlines an event loop keeps for the handlers it watches: a min-heap of (time, token),
// earliest first, entries of one time in the order they were added. A handler that moves its
// deadline later leaves its old entry in place and re-adds when it fires; one that moves it
// earlier adds a new entry: stale entries only cost a look when they fire. Not thread-safe: the
// loop that owns it guards it.
class CDeadlineQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Token = std::uint64_t;

    struct Entry {
        Clock::time_point when;
        Token token;
        std::uint64_t nOrder;  // ties keep the order of adding
    };

    void add(Clock::time_point when, Token token);
    // The earliest entry's time; Clock::time_point::max() when there is none.
    Clock::time_point earliest() const;
    // Takes the entries due at `now`, earliest first, into `due` (appended).
    void takeDue(Clock::time_point now, std::vector<Entry>& due);
    std::size_t size() const { return m_heap.size(); }

private:
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const
        {
            return a.when != b.when ? a.when > b.when : a.nOrder > b.nOrder;
        }
    };
    std::priority_queue<Entry, std::vector<Entry>, Later> m_heap;
    std::uint64_t m_nNextOrder = 0;
};

#endif
