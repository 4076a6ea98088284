/*
 * Stores each job as one row plus a row per step, and builds jobs again from them. Writes are
 * closures handed to the database's group commit. Reads hold the lock of the shared reader
 * connection for the whole call and load each job through read(). Where several jobs are wanted,
 * the ids are collected first, because read() runs its own statements on the same connection.
 */
#include "SqlJobStore.h"

#include "../model/Clock.h"
#include "StateDatabase.h"
#include "StoreError.h"

namespace pdulinkd {

namespace {

void write(CSqliteConnection& c, const SJob& job, double now)
{
    // A later put of the same id changes only state, updated and reason; the other columns stay as
    // first inserted. The upsert changes the row in place, where INSERT OR REPLACE would delete it
    // and insert a new one.
    c.statement("INSERT INTO jobs(id, kind, device, mask, by, created, state, updated, reason) "
                "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
                "state = excluded.state, updated = excluded.updated, reason = excluded.reason")
        .bind(1, job.id)
        .bind(2, job.kind)
        .bind(3, job.device)
        .bind(4, static_cast<std::int64_t>(job.mask))
        .bind(5, job.by)
        .bind(6, job.created)
        .bind(7, job.state)
        .bind(8, now)
        .bind(9, job.reason)
        .run();
    // The vector index becomes the position column, which read() sorts by, so the third step is
    // stored as position 2 and comes back third.
    for (std::size_t i = 0; i < job.steps.size(); ++i) {
        const SJobStep& s = job.steps[i];
        c.statement("INSERT OR REPLACE INTO job_steps(job, position, action, at, delay_s, state, "
                    "finished, error) VALUES(?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(1, job.id)
            .bind(2, static_cast<std::int64_t>(i))
            .bind(3, s.action)
            .bind(4, s.at)
            .bind(5, s.delayS)
            .bind(6, s.state)
            .bind(7, s.finished)
            .bind(8, s.error)
            .run();
    }
}

}  // namespace

void CSqlJobStore::put(const SJob& job)
{
    std::string error;
    double now = nowUnix();
    // The closure owns a copy of the job and of the time, so updated is the moment put() was
    // called, even if the commit comes later.
    if (!m_db.writes().commit([job, now](CSqliteConnection& c) { write(c, job, now); }, error))
        m_db.report("job " + job.id + " was not kept: " + error);
}

std::optional<SJob> CSqlJobStore::read(CSqliteConnection& c, const std::string& id)
{
    CSqliteStatement& j = c.statement(
        "SELECT kind, device, mask, by, created, state, reason FROM jobs WHERE id = ?");
    j.bind(1, id);
    if (!j.step()) return std::nullopt;
    SJob job;
    job.id = id;
    job.kind = j.text(0);
    job.device = j.text(1);
    job.mask = static_cast<int>(j.integer(2));
    job.by = j.text(3);
    job.created = j.real(4);
    job.state = j.text(5);
    job.reason = j.text(6);
    // A statement stopped on a row keeps its read snapshot open until it is reset. The step query
    // below runs to its end, which closes its snapshot without a reset.
    j.reset();
    CSqliteStatement& s = c.statement("SELECT action, at, delay_s, state, finished, error "
                                      "FROM job_steps WHERE job = ? ORDER BY position");
    s.bind(1, id);
    while (s.step())
        job.steps.push_back({s.text(0), s.real(1), s.real(2), s.text(3), s.real(4), s.text(5)});
    return job;
}

// An unknown id and a failed read both give nullopt; only the failure leaves a line in the log.
std::optional<SJob> CSqlJobStore::get(const std::string& id) const
{
    CSqliteConnection& c = m_db.reader();
    auto lock = c.lock();
    try {
        return read(c, id);
    } catch (const CStoreError& e) {
        m_db.report("job " + id + " could not be read: " + e.what());
        return std::nullopt;
    }
}

// Oldest first. Unlike get() and list(), this lets a CStoreError pass to the caller.
std::vector<SJob> CSqlJobStore::unfinished() const
{
    CSqliteConnection& c = m_db.reader();
    auto lock = c.lock();
    std::vector<std::string> ids;
    CSqliteStatement& s =
        c.statement("SELECT id FROM jobs WHERE state IN ('pending', 'running') ORDER BY created");
    while (s.step()) ids.push_back(s.text(0));
    std::vector<SJob> out;
    for (const std::string& id : ids)
        if (auto job = read(c, id)) out.push_back(std::move(*job));
    return out;
}

// Only the page's own jobs (and one more, to know a next page exists) are read: the filter and
// the cursor are the query's, the order the one SJobPage::of keeps.
SJobPage CSqlJobStore::list(const SJobQuery& query) const
{
    double created = 0;
    std::string after;
    bool paged = query.position(created, after);
    std::vector<SJob> jobs;
    CSqliteConnection& c = m_db.reader();
    auto lock = c.lock();
    try {
        // Numbered parameters let one cached statement serve every mix of filters: an empty state
        // or device matches all rows, and ?3 = 0 turns the cursor off. With the cursor at created
        // 100 and id "m", the page goes on with id "k" created at 100, then with jobs created
        // before 100; id "p" at 100 sorts ahead of the cursor and is left out.
        CSqliteStatement& s = c.statement(
            "SELECT id FROM jobs WHERE (?1 = '' OR state = ?1) AND (?2 = '' OR device = ?2) "
            "AND (?3 = 0 OR created < ?4 OR (created = ?4 AND id < ?5)) "
            "ORDER BY created DESC, id DESC LIMIT ?6");
        s.bind(1, query.state)
            .bind(2, query.device)
            .bind(3, static_cast<std::int64_t>(paged))
            .bind(4, created)
            .bind(5, after)
            .bind(6, static_cast<std::int64_t>(query.limit + 1));
        std::vector<std::string> ids;
        while (s.step()) ids.push_back(s.text(0));
        s.reset();
        // A job that prune() deletes between the id query and this read gives nullopt and is left
        // out of the page.
        for (const std::string& id : ids)
            if (auto job = read(c, id)) jobs.push_back(std::move(*job));
    } catch (const CStoreError& e) {
        m_db.report(std::string("the job list could not be read: ") + e.what());
    }
    return SJobPage::of(std::move(jobs), query);
}

void CSqlJobStore::prune(double before)
{
    std::string error;
    if (!m_db.writes().commit(
            [before](CSqliteConnection& c) {
                // The limit bounds the work of one commit, so 12000 expired jobs take three calls:
                // 5000, 5000 and 2000. It sits in a subquery because SQLite accepts LIMIT directly
                // on DELETE only when built with that option. Age counts from updated, not
                // created, so a job that ran for long is not dropped as soon as it ends.
                c.statement("DELETE FROM jobs WHERE id IN (SELECT id FROM jobs WHERE state IN "
                            "('done', 'failed', 'cancelled') AND updated < ? LIMIT 5000)")
                    .bind(1, before)
                    .run();
            },
            error))
        m_db.report("old jobs were not pruned: " + error);
}

}  // namespace pdulinkd
