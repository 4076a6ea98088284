#ifndef PDULINKD_JOB_STORE_H
#define PDULINKD_JOB_STORE_H

#include <optional>
#include <string>
#include <vector>

#include "Job.h"
#include "JobQuery.h"

namespace pdulinkd {

// Where jobs are kept. The job runner writes a job before its first step and after every
// step; a cluster keeps them in a shared bucket so a survivor can finish them. Calls may
// come from any thread; implementations lock for themselves.
class IJobStore {
public:
    virtual ~IJobStore() = default;
    virtual void put(const SJob& job) = 0;
    virtual std::optional<SJob> get(const std::string& id) const = 0;
    // Jobs that are not finished, for the runner to pick up at start.
    virtual std::vector<SJob> unfinished() const = 0;
    // One page of the jobs the store holds (JobQuery.h).
    virtual SJobPage list(const SJobQuery& query) const = 0;
};

}  // namespace pdulinkd

#endif
