#ifndef PDULINK_SERVER_REPLYSIGNAL_H
#define PDULINK_SERVER_REPLYSIGNAL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Carries one device reply from a connection's thread to a host thread that waits for it: a
// semaphore of count 0 or 1 that never raises. A reply that nobody waits for stays pending until
// the next request discards it; a second such reply changes nothing. When the connection ends,
// close() wakes every waiter at once instead of letting it sit out its timeout.
//
// Requests of one kind to one device take turns (turn()): a request holds the turn from before
// it discards a stale reply until it has read its own, so two host threads never share a reply.
//
// A waiter first watches the flags for a few tens of microseconds before it sleeps: a device
// close by answers within that time, and a thread that never went to sleep takes the reply at
// once, where waking a sleeping one costs about as much again as the whole round trip on
// loopback. A device that takes longer costs the waiter only that short watch.
class CReplySignal {
public:
    enum class Wait { Signalled, TimedOut, Closed };

    // Connection thread: a reply arrived.
    void post();
    // Host thread, before it sends a request: a pending reply answered an earlier request.
    void discard();
    // Takes a pending reply without waiting; true when there was one.
    bool take();
    // Host thread: waits at most `timeout` for a reply.
    Wait waitFor(std::chrono::milliseconds timeout);
    // How long waitFor watches before it sleeps.
    static constexpr std::chrono::microseconds nWatchBeforeSleep{100};
    // Connection thread, when the connection ends: no reply will come any more.
    void close();

    // The turn of one request: a timed lockable (std::unique_lock, try_lock_for). Built on a
    // condition variable rather than std::timed_mutex, whose clock-based wait the thread
    // sanitizer cannot follow.
    class Turn {
    public:
        void lock();
        bool try_lock();
        bool try_lock_for(std::chrono::milliseconds timeout);
        void unlock();

    private:
        std::mutex m_mutex;
        std::condition_variable m_cvFree;
        bool m_bTaken = false;
    };

    Turn& turn() { return m_turn; }

    // One request and its reply: takes the turn (at most turnTimeout), runs `send`, which
    // discards a stale reply and sends, and waits at most replyTimeout. The turn stays in `turn`
    // until the caller has read the reply. True when the reply came.
    template <class Send>
    bool request(std::unique_lock<Turn>& turn, Send&& send, std::chrono::milliseconds turnTimeout,
                 std::chrono::milliseconds replyTimeout)
    {
        turn = std::unique_lock<Turn>(m_turn, std::defer_lock);
        if (!turn.try_lock_for(turnTimeout)) return false;
        send();
        return waitFor(replyTimeout) == Wait::Signalled;
    }

private:
    // Returns when a flag is set or at `end`; takes no lock.
    void watch(std::chrono::steady_clock::time_point end);

    Turn m_turn;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Written under m_mutex, so a sleeping waiter never misses a change; atomic so that the
    // watch before sleeping may read them without it.
    std::atomic<bool> m_bPending{false};
    std::atomic<bool> m_bClosed{false};
};

#endif
