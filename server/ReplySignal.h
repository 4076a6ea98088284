#ifndef PDULINK_SERVER_REPLYSIGNAL_H
#define PDULINK_SERVER_REPLYSIGNAL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

// Carries one device reply from a connection's thread to a host thread that waits for it: a
// semaphore of count 0 or 1 that never raises. A reply that nobody waits for stays pending until
// the next request discards it; a second such reply changes nothing. When the connection ends,
// close() wakes every waiter at once instead of letting it sit out its timeout.
//
// Requests of one kind to one device take turns (turn()): a request holds the turn from before
// it discards a stale reply until it has read its own, so two host threads never share a reply.
// Turns are granted in arrival order, each waiter with its own timeout: one whose time runs out
// while others are ahead of it leaves the queue and never reaches the device.
//
// A waiter may watch the flags for a few tens of microseconds before it sleeps, but only while a
// core is spare for it: at most MaxWatchers() host threads of the process watch at once, and the
// others sleep at once. On this loopback a sleep and its wake cost about one raw round trip; a
// watch of 20 us paid nothing back, 50 us as much as 100 us did.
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
    // How long waitFor watches before it sleeps, and how many host threads may watch at once.
    static constexpr std::chrono::microseconds nWatchBeforeSleep{50};
    static unsigned MaxWatchers();
    // Connection thread, when the connection ends: no reply will come any more.
    void close();

    // The turn of one request: a timed lockable (std::unique_lock, try_lock_for) that grants
    // in arrival order. Each waiter sleeps on its own condition variable, so a release wakes
    // exactly the next one and no other.
    class Turn {
    public:
        bool try_lock_for(std::chrono::milliseconds timeout);
        void unlock();
        // How many wait for the turn now: a test knows from it that a request has queued.
        std::size_t waiting();

    private:
        struct Waiter {
            std::condition_variable cv;
            bool bGranted = false;  // guarded by the turn's m_mutex
        };
        std::mutex m_mutex;
        bool m_bTaken = false;          // guarded by m_mutex
        // Oldest first; each lives on its waiter's stack. A list, not a deque: an empty deque
        // still holds a block, which every idle device's two signals would pay for.
        std::list<Waiter*> m_waiters;
    };

    Turn& turn() { return m_turn; }

private:
    // Returns when a flag is set or at `end`; takes no lock. Only with a watcher's place.
    void watch(std::chrono::steady_clock::time_point end);
    // True when a watcher's place was free and is now this thread's.
    static bool EnterWatch();
    static void LeaveWatch();

    Turn m_turn;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Written under m_mutex, so a sleeping waiter never misses a change; atomic so that the
    // watch before sleeping may read them without it.
    std::atomic<bool> m_bPending{false};
    std::atomic<bool> m_bClosed{false};
};

#endif
