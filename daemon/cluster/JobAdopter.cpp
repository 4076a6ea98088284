#include "JobAdopter.h"

#include "Audit.h"
#include "Clock.h"
#include "DeviceCache.h"
#include "DeviceCommands.h"
#include "EventHub.h"
#include "JobBucket.h"
#include "JobRecord.h"
#include "JobStore.h"
#include "NodeLiveness.h"

namespace pdulinkd {

namespace {
constexpr double kChoresEveryS = 1;

// The first step not done, or -1 when none is left.
int nextStep(const SJob& job)
{
    for (std::size_t i = 0; i < job.steps.size(); ++i)
        if (job.steps[i].state == "pending" || job.steps[i].state == "running")
            return static_cast<int>(i);
    return -1;
}
}  // namespace

CJobAdopter::CJobAdopter(CJobBucket& bucket, IJobStore& store, IDeviceCommands& local,
                         const CDeviceCache& cache, const CNodeLiveness& liveness,
                         CEventHub& hub, CAudit& audit, double adoptWindowS)
    : m_bucket(bucket), m_store(store), m_local(local), m_cache(cache), m_liveness(liveness),
      m_hub(hub), m_audit(audit), m_adoptWindowS(adoptWindowS), m_timer([this] { timerLoop(); })
{
}

CJobAdopter::~CJobAdopter() { stop(); }

void CJobAdopter::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping) return;
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_timer.joinable()) m_timer.join();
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
        m_lostAt[node] = nowMono();
    }
    for (const Json::Value& record : m_bucket.OpenOf(node)) {
        std::optional<SJob> job = CJobRecord::fromBucket(record);
        if (job && m_cache.isOnline(job->device)) takeUp(*job);
    }
}

// The step under way when the node died is due at once; a pending one at its own time (the
// "on" of a cycle whose "off" was done: that off's end plus the cycle delay).
void CJobAdopter::takeUp(const SJob& found)
{
    SJob job = found;
    int i = nextStep(job);
    if (i < 0) return;
    SJobStep& step = job.steps[static_cast<std::size_t>(i)];
    double at = step.at;
    if (at <= 0 && i > 0) at = job.steps[static_cast<std::size_t>(i) - 1].finished + step.delayS;
    step.state = "pending";
    double wait = std::max(0.0, at - nowUnix());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStopping || m_jobs.count(job.id)) return;
    m_jobs[job.id] = job;
    save(job);
    m_due.emplace(nowMono() + wait, job.id);
    m_wake.notify_all();
}

void CJobAdopter::save(const SJob& job)
{
    m_store.put(job);
    m_hub.publish("job", job.toJson());
}

void CJobAdopter::timerLoop()
{
    double nextChores = nowMono() + kChoresEveryS;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStopping) {
        double until = nextChores;
        if (!m_due.empty()) until = std::min(until, m_due.begin()->first);
        double wait = until - nowMono();
        if (wait > 0) {
            m_wake.wait_for(lock, std::chrono::duration<double>(wait));
            continue;
        }
        if (!m_due.empty() && m_due.begin()->first <= nowMono()) {
            std::string id = m_due.begin()->second;
            m_due.erase(m_due.begin());
            lock.unlock();
            runStep(id);
        } else {
            nextChores = nowMono() + kChoresEveryS;
            lock.unlock();
            failOrphans();
        }
        lock.lock();
    }
}

void CJobAdopter::runStep(const std::string& id)
{
    SJob job;
    int i = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_jobs.find(id);
        if (it == m_jobs.end() || (i = nextStep(it->second)) < 0) return;
        it->second.state = "running";
        it->second.steps[static_cast<std::size_t>(i)].state = "running";
        job = it->second;
        save(job);
    }
    bool on = job.steps[static_cast<std::size_t>(i)].action == "on";
    m_local.switchOutlets(job.device, job.mask, on, [this, id](const SCommandResult& r) {
        stepEnded(id, r.ok(), r.ok() ? "" : r.message);
    });
}

void CJobAdopter::stepEnded(const std::string& id, bool ok, const std::string& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_jobs.find(id);
    if (it == m_jobs.end()) return;
    SJob& job = it->second;
    int i = nextStep(job);
    if (i < 0) return;
    SJobStep& step = job.steps[static_cast<std::size_t>(i)];
    step.state = ok ? "done" : "failed";
    step.finished = nowUnix();
    step.error = error;
    m_audit.record({step.finished, job.by, job.device, job.mask, step.action, job.id,
                    ok ? "ok" : "failed", error});
    bool more = static_cast<std::size_t>(i) + 1 < job.steps.size();
    if (!ok) {
        job.state = "failed";
        for (std::size_t k = static_cast<std::size_t>(i) + 1; k < job.steps.size(); ++k)
            job.steps[k].state = "cancelled";
    } else if (!more) {
        job.state = "done";
    } else {
        SJobStep& next = job.steps[static_cast<std::size_t>(i) + 1];
        next.at = step.finished + next.delayS;
        m_due.emplace(nowMono() + next.delayS, job.id);
        m_wake.notify_all();
    }
    save(job);
    if (job.finished()) m_jobs.erase(it);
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
        if (now - at < m_adoptWindowS || m_liveness.Alive(node)) continue;
        for (const Json::Value& record : m_bucket.OpenOf(node)) {
            std::optional<SJob> job = CJobRecord::fromBucket(record);
            if (!job) continue;
            for (SJobStep& s : job->steps) {
                if (s.state != "pending" && s.state != "running") continue;
                s.state = "failed";
                s.error = "node_lost";
            }
            job->state = "failed";
            std::lock_guard<std::mutex> lock(m_mutex);
            save(*job);
        }
    }
}

}  // namespace pdulinkd
