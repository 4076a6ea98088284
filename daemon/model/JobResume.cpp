/*
 * Resets a job's unfinished steps after a restart, computes how late each may still start, and
 * marks those that are too late as missed.
 */
#include "JobResume.h"

#include <algorithm>

namespace pdulinkd {

namespace {
constexpr const char* sMissed = "missed";
}

void CJobResume::prepare(SJob& job) const
{
    // Read before the loop below, which turns "running" into "pending" and would hide it.
    bool offInFlight = job.kind == "cycle" && job.steps.size() == 2 &&
                       job.steps[0].state == "running";
    for (SJobStep& s : job.steps)
        if (s.state == "running") s.state = "pending";
    if (job.state == "running") job.state = "pending";
    // With the off step due at 1000 and a grace of 60, a restart at 1060 runs it again; one at
    // 1061 fails it and leaves the on step pending.
    if (!offInFlight || m_restartedAt <= lastStart(job, 0)) return;
    job.steps[0].state = "failed";
    job.steps[0].error = sMissed;
    job.steps[0].finished = m_restartedAt;
    job.steps[1].at = m_restartedAt;
    job.reason = sMissed;
}

double CJobResume::lastStart(const SJob& job, std::size_t index) const
{
    double at = job.steps[index].at;
    // An on step due at 1000 with a restart at 1500 and a grace of 60 may start until 1560, not
    // 1060.
    if (job.kind == "cycle" && index == 1) at = std::max(at, m_restartedAt);
    return at + m_graceS;
}

void CJobResume::miss(SJob& job, std::size_t index, double now)
{
    job.steps[index].state = "failed";
    job.steps[index].error = sMissed;
    job.steps[index].finished = now;
    for (std::size_t k = index + 1; k < job.steps.size(); ++k) job.steps[k].state = "cancelled";
    job.state = "failed";
    job.reason = sMissed;
}

}  // namespace pdulinkd
