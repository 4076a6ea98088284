/*
 * Runs posted tasks one after another on a single thread, releasing the mutex while a task runs so
 * that others, and the task itself, can post meanwhile.
 */
#include "TaskThread.h"

#include "ClusterLog.h"

namespace pdulinkd {

CTaskThread::CTaskThread() : m_thread([this] { run(); }) {}

CTaskThread::~CTaskThread() { stop(); }

void CTaskThread::post(Task task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A task posted after stop() began is dropped without running.
        if (m_bStopping) return;
        m_tasks.push_back(std::move(task));
    }
    m_cv.notify_one();
}

void CTaskThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_cv.notify_all();
    // A second stop() finds the thread no longer joinable and does nothing.
    if (m_thread.joinable()) m_thread.join();
}

// A task that throws (NATS away for longer than its own retries) loses only itself, logged.
void CTaskThread::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_bStopping || !m_tasks.empty(); });
        // Empty only when stopping, so tasks queued before stop() still run.
        if (m_tasks.empty()) return;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            clusterLog(e.what());
        }
        lock.lock();
    }
}

}  // namespace pdulinkd
