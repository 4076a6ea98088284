#ifndef PDULINKD_COMMAND_QUEUES_H
#define PDULINKD_COMMAND_QUEUES_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Budgets.h"

namespace pdulinkd {

// One bounded queue of tasks per device, run by a fixed pool of worker threads. A device's
// tasks run one at a time and in order (the library pairs a confirmation with whichever
// request of that device waits), different devices' tasks in parallel. Each task carries its
// command's deadline: a task whose turn comes after it is told so (expired) instead of being
// run, so its command never reaches the device. The pool owns its threads and joins them in
// stop(); tasks still queued then are told the pool stops, so each reports its end.
class CCommandQueues {
public:
    // How a task's turn came: run it; its deadline passed while it waited; the pool stops.
    enum class ETurn { run, expired, stopping };
    using Task = std::function<void(ETurn)>;

    CCommandQueues(std::size_t workers, std::size_t depth);
    ~CCommandQueues();
    CCommandQueues(const CCommandQueues&) = delete;
    CCommandQueues& operator=(const CCommandQueues&) = delete;

    // False when the device's queue is full or the pool stopped; the task is then dropped.
    // Any thread.
    bool submit(const std::string& id, SDeadline deadline, Task task);
    // For a caller that would only wait for the task: runs it on the calling thread when the
    // device has nothing queued or running (no hand-over to a worker and back), else queues
    // it as submit() does.
    bool runOrSubmit(const std::string& id, SDeadline deadline, Task task);
    void stop();

private:
    struct SItem {
        SDeadline deadline;
        Task task;
    };
    struct SQueue {
        std::deque<SItem> items;
        bool running = false;  // a worker (or a caller of runOrSubmit) holds this device
    };

    void work();
    // The turn of a task taken from its queue now; called with m_mutex held.
    ETurn turnOf(const SItem& item) const;

    std::size_t m_nDepth;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::unordered_map<std::string, SQueue> m_queues;
    std::deque<std::string> m_runnable;  // devices with tasks and no worker
    bool m_bStopping = false;
    std::vector<std::thread> m_workers;
};

}  // namespace pdulinkd

#endif
