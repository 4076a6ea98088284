/*
 * Moves unfinished jobs of lost nodes to this node's runner, or fails them when nobody took them
 * up in time. A login and a node's loss both lead through takeUp, which resumes the job or parks
 * it until runWith supplies the runner. A thread of its own wakes about once a second to fail the
 * orphans. The mutex guards the runner pointer, the parked jobs, the loss times and the stop flag,
 * and is released before calls into the runner, bucket, store or hub.
 */
#include "JobAdopter.h"

#include "Clock.h"
#include "DeviceCache.h"
#include "EventHub.h"
#include "JobBucket.h"
#include "JobRecord.h"
#include "JobRunner.h"
#include "JobStore.h"
#include "NodeLiveness.h"

namespace pdulinkd {

namespace {
constexpr double kChoresEveryS = 1;
}  // namespace

// The thread starts here and uses the other members at once, so m_chores has to stay the last one
// declared.
CJobAdopter::CJobAdopter(CJobBucket& bucket, IJobStore& store, const CDeviceCache& cache,
                         const CNodeLiveness& liveness, CEventHub& hub, double adoptWindowS)
    : m_bucket(bucket), m_store(store), m_cache(cache), m_liveness(liveness), m_hub(hub),
      m_adoptWindowS(adoptWindowS), m_chores([this] { choresLoop(); })
{
}

CJobAdopter::~CJobAdopter() { stop(); }

void CJobAdopter::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping) return;
        m_bStopping = true;
        m_runner = nullptr;
    }
    m_wake.notify_all();
    // Joined without the lock, because the chores thread must take it again to see the flag and
    // leave.
    if (m_chores.joinable()) m_chores.join();
}

void CJobAdopter::runWith(CJobRunner& runner)
{
    std::vector<SJob> waiting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping) return;
        m_runner = &runner;
        // Setting the runner and emptying the list under one lock means a job found meanwhile is
        // either in this batch or goes straight to the runner.
        waiting.swap(m_waiting);
    }
    for (const SJob& job : waiting) runner.resume(job);
}

void CJobAdopter::adopt(const std::string& device)
{
    for (const Json::Value& record : m_bucket.OpenFor(device)) {
        if (m_liveness.Alive(record["node"].asString())) continue;
        if (std::optional<SJob> job = CJobRecord::fromBucket(record)) takeUp(*job);
    }
}

void CJobAdopter::nodeLost(const std::string& node)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Noted for every lost node, even when no device of its jobs is online here, since
        // failOrphans counts the window from this time. A second loss restarts it.
        m_lostAt[node] = nowMono();
    }
    for (const Json::Value& record : m_bucket.OpenOf(node)) {
        std::optional<SJob> job = CJobRecord::fromBucket(record);
        if (job && m_cache.isOnline(job->device)) takeUp(*job);
    }
}

// The runner keeps a job it holds already from being taken up twice (a login and the node's
// loss may both find it).
void CJobAdopter::takeUp(const SJob& job)
{
    CJobRunner* runner = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping) return;
        runner = m_runner;
        if (!runner) {
            m_waiting.push_back(job);
            return;
        }
    }
    runner->resume(job);
}

void CJobAdopter::choresLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStopping) {
        m_wake.wait_for(lock, std::chrono::duration<double>(kChoresEveryS));
        if (m_bStopping) break;
        // failOrphans locks the same non-recursive mutex, so holding it here would deadlock.
        lock.unlock();
        failOrphans();
        lock.lock();
    }
}

// Jobs whose node was lost long enough ago and whose device came back nowhere.
void CJobAdopter::failOrphans()
{
    if (!m_liveness.LeadsChores()) return;
    std::map<std::string, double> lostAt;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lostAt = m_lostAt;
    }
    double now = nowMono();
    for (const auto& [node, at] : lostAt) {
        // With a node lost at 100 and a window of 30, a pass at 129.5 skips it and one at 130 goes
        // on. A node that is alive again keeps its jobs.
        if (now - at < m_adoptWindowS || m_liveness.Alive(node)) continue;
        for (const Json::Value& record : m_bucket.OpenOf(node)) {
            std::optional<SJob> job = CJobRecord::fromBucket(record);
            if (!job) continue;
            // Finished steps keep their result: a cycle whose "off" was done and "on" pending ends
            // with only the "on" marked failed.
            for (SJobStep& s : job->steps) {
                if (s.state != "pending" && s.state != "running") continue;
                s.state = "failed";
                s.error = "node_lost";
            }
            job->state = "failed";
            m_store.put(*job);
            m_hub.publish("job", job->toJson());
        }
    }
}

}  // namespace pdulinkd
