#ifndef PDULINKD_MEMORY_JOB_STORE_H
#define PDULINKD_MEMORY_JOB_STORE_H

#include <deque>
#include <mutex>
#include <unordered_map>

#include "JobStore.h"

namespace pdulinkd {

// Jobs in this process's memory: every unfinished job and the last `keepFinished` finished
// ones (older finished jobs are forgotten, so GET on them answers 404).
class CMemoryJobStore : public IJobStore {
public:
    explicit CMemoryJobStore(std::size_t keepFinished = 1000) : m_nKeep(keepFinished) {}

    void put(const SJob& job) override;
    std::optional<SJob> get(const std::string& id) const override;
    std::vector<SJob> unfinished() const override;
    SJobPage list(const SJobQuery& query) const override;

private:
    std::size_t m_nKeep;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, SJob> m_jobs;
    std::deque<std::string> m_finishedOrder;
};

}  // namespace pdulinkd

#endif
