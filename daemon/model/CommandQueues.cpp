/*
 * Runs tasks in order per device on a shared pool of threads. submit() puts a task in its device's
 * queue; a device that nobody holds then goes into m_runnable, from which a worker takes it and
 * keeps it until its queue is empty. runOrSubmit() lets the caller hold an idle device in a
 * worker's place. The running flag marks a device as taken, so one id is never in two hands, and
 * tasks run with m_mutex released.
 */
#include "CommandQueues.h"

namespace pdulinkd {

CCommandQueues::CCommandQueues(std::size_t workers, std::size_t depth) : m_nDepth(depth)
{
    for (std::size_t i = 0; i < workers; ++i) m_workers.emplace_back([this] { work(); });
}

CCommandQueues::~CCommandQueues()
{
    stop();
}

CCommandQueues::ETurn CCommandQueues::turnOf(const SItem& item) const
{
    // Stopping is asked first, so a task that is also late ends as stopping.
    if (m_bStopping) return ETurn::stopping;
    return item.deadline.passed() ? ETurn::expired : ETurn::run;
}

bool CCommandQueues::submit(const std::string& id, SDeadline deadline, Task task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping) return false;
        SQueue& q = m_queues[id];
        // The depth counts waiting tasks only: with a depth of 2, one may run while two wait.
        if (q.items.size() >= m_nDepth) return false;
        q.items.push_back({deadline, std::move(task)});
        if (q.running || q.items.size() > 1) return true;
        q.running = true;
        m_runnable.push_back(id);
    }
    m_ready.notify_one();
    return true;
}

bool CCommandQueues::runOrSubmit(const std::string& id, SDeadline deadline, Task task)
{
    SItem item{deadline, std::move(task)};
    ETurn turn;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping) return false;
        SQueue& q = m_queues[id];
        if (q.running || !q.items.empty()) {
            if (q.items.size() >= m_nDepth) return false;
            q.items.push_back(std::move(item));
            return true;
        }
        q.running = true;
        turn = turnOf(item);
    }
    item.task(turn);
    std::deque<SItem> left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_queues.find(id);
        if (it->second.items.empty()) {
            m_queues.erase(it);
            return true;
        }
        if (!m_bStopping) {
            // What was queued meanwhile goes to a worker; the device stays marked running.
            m_runnable.push_back(id);
            m_ready.notify_one();
            return true;
        }
        left.swap(it->second.items);
        m_queues.erase(it);
    }
    // The workers may be gone: what was queued behind this task ends here.
    for (SItem& i : left) i.task(ETurn::stopping);
    return true;
}

void CCommandQueues::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_ready.wait(lock, [&] { return m_bStopping || !m_runnable.empty(); });
        // Nothing is runnable here only when the pool stops; queues still listed are drained
        // first, each task getting ETurn::stopping.
        if (m_runnable.empty()) return;
        std::string id = std::move(m_runnable.front());
        m_runnable.pop_front();
        for (;;) {
            // Looked up anew on every pass: while the lock was released, another device's insert
            // may have rehashed the map and made the old iterator invalid.
            auto it = m_queues.find(id);
            if (it->second.items.empty()) {
                m_queues.erase(it);
                break;
            }
            SItem item = std::move(it->second.items.front());
            it->second.items.pop_front();
            ETurn turn = turnOf(item);
            lock.unlock();
            item.task(turn);
            lock.lock();
        }
    }
}

void CCommandQueues::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping && m_workers.empty()) return;
        m_bStopping = true;
    }
    m_ready.notify_all();
    for (auto& t : m_workers) t.join();
    m_workers.clear();
}

}  // namespace pdulinkd
