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

namespace pdulinkd {

// One bounded queue of tasks per device, run by a fixed pool of worker threads. A device's
// tasks run one at a time and in order (the library pairs a confirmation with whichever
// request of that device waits), different devices' tasks in parallel. The pool owns its
// threads and joins them in stop(); tasks still queued then are run with `cancelled` set so
// each reports its end.
class CCommandQueues {
public:
    using Task = std::function<void(bool cancelled)>;

    CCommandQueues(std::size_t workers, std::size_t depth);
    ~CCommandQueues();
    CCommandQueues(const CCommandQueues&) = delete;
    CCommandQueues& operator=(const CCommandQueues&) = delete;

    // False when the device's queue is full or the pool stopped; the task is then dropped.
    bool submit(const std::string& id, Task task);
    // For a caller that would only wait for the task: runs it on the calling thread when the
    // device has nothing queued or running (no hand-over to a worker and back), else queues
    // it as submit() does.
    bool runOrSubmit(const std::string& id, Task task);
    void stop();

private:
    struct SQueue {
        std::deque<Task> tasks;
        bool running = false;  // a worker holds this device
    };

    void work();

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
