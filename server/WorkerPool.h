#ifndef PDULINK_SERVER_WORKERPOOL_H
#define PDULINK_SERVER_WORKERPOOL_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed number of worker threads that run the connections' handlers and, through them, the
// host's callbacks. post() never blocks: tasks wait in arrival order. The queue is bounded by
// its users, not here: a connection has at most one task queued or running at a time, so it
// holds at most one entry per connection served.
//
// Owned by the listener for the life of the process (or by a test). stop() ends the threads
// within a bound; a worker that is still inside a task then (a host callback that does not
// return) is left to finish it, so the pool must not be destroyed after a stop that failed.
class CWorkerPool {
public:
    using Task = std::function<void()>;

    explicit CWorkerPool(unsigned nThreads);
    // Stops without a bound: only for pools whose tasks return.
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Any thread. A task must not raise: it runs on a worker thread with nothing above it.
    void post(Task task);
    // Lets the queued tasks run, then ends the threads; true when all ended within `grace`
    // (and are joined), false when some were still busy (they are detached, and a later stop
    // is true once they have ended).
    bool stop(std::chrono::milliseconds grace);
    unsigned size() const { return static_cast<unsigned>(m_threads.size()); }
    // Tasks queued and not yet taken by a worker.
    std::size_t queued();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_cvTask;
    std::condition_variable m_cvEnded;
    std::deque<Task> m_tasks;  // guarded by m_mutex
    bool m_bStop = false;      // guarded by m_mutex
    unsigned m_nRunning = 0;   // threads not yet ended; guarded by m_mutex
    std::vector<std::thread> m_threads;
};

#endif
