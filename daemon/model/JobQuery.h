#ifndef PDULINKD_JOB_QUERY_H
#define PDULINKD_JOB_QUERY_H

#include <cstddef>
#include <string>
#include <vector>

#include "Job.h"

namespace pdulinkd {

// GET /api/v1/jobs as the job stores answer it: the jobs of one state and one device (either
// may be left out), newest first (by creation, then by id), one page at a time. A page names
// the cursor of the next one, the position after its last job, so a job created meanwhile
// neither repeats nor skips one:
//   {state:"", device:"dev-1", limit:2}          -> job-c, job-b; next "1767000002.5,job-b"
//   {state:"", device:"dev-1", limit:2, after:..} -> job-a; next ""
struct SJobQuery {
    std::string state;
    std::string device;
    std::size_t limit = 100;
    std::string after;  // a page's "next", or "" for the first page

    // False when after is not a cursor a page gave.
    bool validCursor() const;
    // The position after names: jobs older than it (by creation, then id) come next. False
    // for the first page or a cursor that is not valid.
    bool position(double& created, std::string& id) const;
    bool admits(const SJob& job) const;
};

struct SJobPage {
    std::vector<SJob> jobs;
    std::string next;  // "" on the last page

    // The page of the query among jobs, in any order; the stores share it.
    static SJobPage of(std::vector<SJob> jobs, const SJobQuery& query);
};

}  // namespace pdulinkd

#endif
