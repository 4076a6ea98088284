/*
 * Runs posted tasks on a fixed set of threads that share one queue, one mutex and a stop flag.
 * Each worker takes the oldest task under the lock and runs it without the lock. Stopping lets the
 * workers drain the queue first; the last one out brings m_nRunning to 0, which stop() waits for.
 */
#include "WorkerPool.h"

namespace {
constexpr std::chrono::seconds kIdleLook{60};
}  // namespace

CWorkerPool::CWorkerPool(unsigned nThreads)
{
    // Set before any thread starts, because each worker decrements it on its way out.
    m_nRunning = nThreads;
    m_threads.reserve(nThreads);
    for (unsigned i = 0; i < nThreads; ++i) m_threads.emplace_back([this] { work(); });
}

CWorkerPool::~CWorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cvTask.notify_all();
    for (auto& thread : m_threads)
        if (thread.joinable()) thread.join();
}

void CWorkerPool::post(Task task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_cvTask.notify_one();
}

bool CWorkerPool::stop(std::chrono::milliseconds grace)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bStop = true;
    m_cvTask.notify_all();
    // The wait releases the mutex, which workers need to take the remaining tasks and to count
    // themselves out.
    const bool bEnded = m_cvEnded.wait_for(lock, grace, [this] { return m_nRunning == 0; });
    lock.unlock();
    for (auto& thread : m_threads) {
        if (!thread.joinable()) continue;
        if (bEnded)
            thread.join();
        else
            thread.detach();
    }
    return bEnded;
}

std::size_t CWorkerPool::queued()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tasks.size();
}

void CWorkerPool::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Bounded like every wait here; an idle worker only looks again.
        if (!m_cvTask.wait_for(lock, kIdleLook, [this] { return m_bStop || !m_tasks.empty(); }))
            continue;
        // Reached with an empty queue only when stopping, so tasks queued before the stop still
        // run.
        if (m_tasks.empty()) break;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // what the task held goes before the next wait
        lock.lock();
    }
    --m_nRunning;
    m_cvEnded.notify_all();
}
