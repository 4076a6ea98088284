#ifndef PDULINKD_CLUSTER_TASKTHREAD_H
#define PDULINKD_CLUSTER_TASKTHREAD_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace pdulinkd {

// One thread that runs posted tasks in order, so that callers that must not wait (the event
// hub's forwarder, libnats's callbacks, the liveness thread) can hand on work that talks to
// NATS. Owns its thread; stop() runs what is queued and joins it.
class CTaskThread {
public:
    using Task = std::function<void()>;

    CTaskThread();
    ~CTaskThread();
    CTaskThread(const CTaskThread&) = delete;
    CTaskThread& operator=(const CTaskThread&) = delete;

    void post(Task task);
    void stop();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Task> m_tasks;
    bool m_bStopping = false;
    std::thread m_thread;
};

}  // namespace pdulinkd

#endif
