/*
 * Filters a list of jobs, sorts it and cuts it to one page. The sort, the cursor and the cut all
 * compare the same pair, created then id, so pages join without overlap.
 */
#include "JobQuery.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace pdulinkd {

namespace {

struct SPosition {
    double created = 0;
    std::string id;
};

// "<created>,<id>", created in its shortest form, so that it reads back exactly.
std::string cursorOf(const SJob& job)
{
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, job.created);
    return std::string(text, written.ptr) + "," + job.id;
}

bool parseCursor(const std::string& cursor, SPosition& position)
{
    // The number holds no comma, so the first one splits the cursor even if the id contains
    // others.
    std::size_t comma = cursor.find(',');
    if (comma == std::string::npos || comma + 1 == cursor.size()) return false;
    auto read = std::from_chars(cursor.data(), cursor.data() + comma, position.created);
    // The number must fill all the text before the comma: "12x,job-a" is refused.
    if (read.ec != std::errc() || read.ptr != cursor.data() + comma) return false;
    position.id = cursor.substr(comma + 1);
    return true;
}

bool newerFirst(const SJob& a, const SJob& b)
{
    // The id settles equal creation times; without it such jobs could change places between two
    // pages.
    return std::tie(a.created, a.id) > std::tie(b.created, b.id);
}

}  // namespace

bool SJobQuery::validCursor() const
{
    SPosition position;
    return after.empty() || parseCursor(after, position);
}

bool SJobQuery::position(double& created, std::string& id) const
{
    SPosition position;
    if (after.empty() || !parseCursor(after, position)) return false;
    created = position.created;
    id = position.id;
    return true;
}

bool SJobQuery::admits(const SJob& job) const
{
    return (state.empty() || job.state == state) && (device.empty() || job.device == device);
}

SJobPage SJobPage::of(std::vector<SJob> jobs, const SJobQuery& query)
{
    SPosition position;
    // A cursor that does not parse gives the first page here; validCursor tells the two cases
    // apart.
    bool paged = !query.after.empty() && parseCursor(query.after, position);
    auto left = [&](const SJob& job) {
        if (!query.admits(job)) return true;
        // Equality drops the job the cursor names, which ended the page before.
        return paged && std::tie(job.created, job.id) >= std::tie(position.created, position.id);
    };
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), left), jobs.end());
    std::sort(jobs.begin(), jobs.end(), newerFirst);
    SJobPage page;
    // With limit 2 and exactly 2 jobs left, next stays empty, so a full last page does not point
    // to an empty one.
    if (jobs.size() > query.limit) {
        jobs.resize(query.limit);
        page.next = cursorOf(jobs.back());
    }
    page.jobs = std::move(jobs);
    return page;
}

}  // namespace pdulinkd
