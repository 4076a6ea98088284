/*
 * Keeps jobs in a map under one mutex and hands out copies, so a caller can read its job without
 * the lock. put also queues the id of a job when it first finishes, and that queue decides which
 * one is forgotten first.
 */
#include "MemoryJobStore.h"

namespace pdulinkd {

void CMemoryJobStore::put(const SJob& job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_jobs.find(job.id);
    // Must be read before the assignment below overwrites the old job: a finished job stored again
    // would otherwise be queued twice.
    bool wasFinished = it != m_jobs.end() && it->second.finished();
    m_jobs[job.id] = job;
    if (!job.finished() || wasFinished) return;
    m_finishedOrder.push_back(job.id);
    // With m_nKeep 2, finishing a, b and c in turn erases a.
    if (m_finishedOrder.size() > m_nKeep) {
        m_jobs.erase(m_finishedOrder.front());
        m_finishedOrder.pop_front();
    }
}

std::optional<SJob> CMemoryJobStore::get(const std::string& id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_jobs.find(id);
    if (it == m_jobs.end()) return std::nullopt;
    return it->second;
}

std::vector<SJob> CMemoryJobStore::unfinished() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SJob> out;
    for (const auto& [id, job] : m_jobs)
        if (!job.finished()) out.push_back(job);
    return out;
}

SJobPage CMemoryJobStore::list(const SJobQuery& query) const
{
    std::vector<SJob> matching;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [id, job] : m_jobs)
            if (query.admits(job)) matching.push_back(job);
    }
    return SJobPage::of(std::move(matching), query);
}

}  // namespace pdulinkd
