/*
 * Carries out jobs made of timed outlet steps, keeping the store as the one record of their state.
 * A job is saved and its id queued by due time; the timer thread takes the id, reads the job back,
 * marks a step running and sends it, and the command's callback records the result and queues the
 * next step. Each read, change and save of a job happens under m_mutex, which is released before a
 * command is sent. Jobs taken over at a restart also pass a check of lateness and device presence
 * before each step.
 */
#include "JobRunner.h"

#include <algorithm>
#include <random>

#include "Audit.h"
#include "Clock.h"
#include "DeviceCommands.h"
#include "DeviceDirectory.h"
#include "EventHub.h"
#include "JobStore.h"
#include "SwitchObserver.h"

namespace pdulinkd {

namespace {

// How often a resumed step looks again for its device to come online.
constexpr double dOnlinePollS = 0.25;

// Sets no due time: start fills in at for the first step, finishStep for a later one once its
// predecessor has ended.
SJobStep step(const char* action, double delayS)
{
    SJobStep s;
    s.action = action;
    s.delayS = delayS;
    return s;
}

}  // namespace

// m_timer is declared last in the class, so the queue, the mutex and m_bStopping exist before
// timerLoop first touches them.
CJobRunner::CJobRunner(IJobStore& store, IDeviceCommands& commands, CEventHub& hub,
                       CAudit& audit, CSwitchObserver& observer)
    : m_store(store), m_commands(commands), m_hub(hub), m_audit(audit), m_observer(observer),
      m_timer([this] { timerLoop(); })
{
}

CJobRunner::~CJobRunner()
{
    stop();
}

// The id is a random 64-bit number in 16 hex digits, so 255 gives job-00000000000000ff. The
// generator is shared by all callers, hence its own lock.
std::string CJobRunner::newId()
{
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return std::string("job-") + text;
}

// The "on" step counts from the real end of "off". With delays of 5 and 10 s, "off" is due at T+5;
// if it ends at T+7, "on" is due at T+17.
SJob CJobRunner::startCycle(const std::string& device, int mask, double delayS,
                            double cycleDelayS, const std::string& by)
{
    SJob job;
    job.kind = "cycle";
    job.device = device;
    job.mask = mask;
    job.by = by;
    job.steps = {step("off", delayS), step("on", cycleDelayS)};
    return start(job, delayS);
}

SJob CJobRunner::startSwitch(const std::string& device, int mask, bool on, double delayS,
                             const std::string& by)
{
    SJob job;
    job.kind = "switch";
    job.device = device;
    job.mask = mask;
    job.by = by;
    job.steps = {step(on ? "on" : "off", delayS)};
    return start(job, delayS);
}

// Needs at least one step in the job. While the runner stops, the job is still stored, but as
// cancelled and never queued.
SJob CJobRunner::start(SJob job, double delayS)
{
    job.id = newId();
    job.created = nowUnix();
    job.steps[0].at = job.created + delayS;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStopping) {
        job.state = "cancelled";
        for (SJobStep& s : job.steps) s.state = "cancelled";
    }
    save(job);
    if (m_bStopping) return job;
    m_inHand.insert(job.id);
    // Stored times are wall-clock, so they keep their meaning after a restart or on another node;
    // the queue runs on monotonic time.
    schedule(job.id, nowMono() + delayS);
    return job;
}

bool CJobRunner::resume(const SJob& found)
{
    SJob job = found;
    std::size_t i = 0;
    while (i < job.steps.size() && job.steps[i].state != "pending" &&
           job.steps[i].state != "running")
        ++i;
    if (job.finished() || i == job.steps.size()) return false;
    SJobStep& step = job.steps[i];
    // A step found running goes back to pending, the only state runStep picks up.
    step.state = "pending";
    double at = step.at;
    // Without a due time of its own, a step is due after its predecessor: "off" finished at 1000
    // with a delay of 10 gives 1010. If it is already 1030, the wait below becomes 0.
    if (at <= 0 && i > 0) at = job.steps[i - 1].finished + step.delayS;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStopping || !m_inHand.insert(job.id).second) return false;
    save(job);
    schedule(job.id, nowMono() + std::max(0.0, at - nowUnix()));
    return true;
}

void CJobRunner::schedule(const std::string& id, double due)
{
    m_due.emplace(due, id);
    // The new entry may be due before the one the timer is waiting for, so the timer must look at
    // the front again.
    m_wake.notify_all();
}

void CJobRunner::save(const SJob& job)
{
    m_store.put(job);
    m_hub.publish("job", job.toJson());
}

void CJobRunner::timerLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStopping) {
        if (m_due.empty()) {
            m_wake.wait(lock);
            continue;
        }
        double wait = m_due.begin()->first - nowMono();
        if (wait > 0) {
            // Can end early through a notify or a spurious wakeup, so the loop works out the wait
            // afresh instead of assuming the entry is due.
            m_wake.wait_for(lock, std::chrono::duration<double>(wait));
            continue;
        }
        double due = m_due.begin()->first;
        std::string id = m_due.begin()->second;
        m_due.erase(m_due.begin());
        // runStep takes m_mutex itself, and a refused command calls stepEnded on this very thread;
        // holding the lock here would deadlock.
        lock.unlock();
        runStep(id, due);
        lock.lock();
    }
}

// A job cancelled meanwhile (here, or on another node through the store) has no pending step
// left, and leaves the runner's hands here.
void CJobRunner::runStep(const std::string& id, double due)
{
    SJob job;
    int index = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // stop() may have run between the timer's unlock and this lock.
        if (m_bStopping) return;
        auto stored = m_store.get(id);
        if (stored && !stored->finished()) {
            job = *stored;
            for (std::size_t i = 0; i < job.steps.size() && index < 0; ++i)
                if (job.steps[i].state == "pending") index = static_cast<int>(i);
        }
        if (index < 0) {
            m_inHand.erase(id);
            return;
        }
        if (m_resumed.count(id) && !resumable(job, static_cast<std::size_t>(index))) return;
        job.state = "running";
        job.steps[index].state = "running";
        // Saved before the command goes out, because stepEnded looks for the running step, and
        // cancel leaves a running step alone.
        save(job);
    }
    bool on = job.steps[index].action == "on";
    std::uint64_t sent = m_observer.mark();
    // The deadline counts from the step's due time, so a late start leaves less time to queue.
    m_commands.switchOutlets(job.device, job.mask, on, SDeadline{due + budget::kQueueS},
                             [this, id, sent](const SCommandResult& r) {
                                 stepEnded(id, r, sent);
                             });
}

// A late step is missed even if the device is online; an early enough one starts when the device
// is online, and otherwise stays pending and is looked at again after dOnlinePollS.
bool CJobRunner::resumable(SJob& job, std::size_t index)
{
    double now = nowUnix();
    bool late = now > m_resume->lastStart(job, index);
    auto device = m_pDirectory->find(job.device);
    if (!late && device && device->online) return true;
    if (!late) {
        schedule(job.id, nowMono() + dOnlinePollS);
        return false;
    }
    SJobStep& step = job.steps[index];
    CJobResume::miss(job, index, now);
    m_resumed.erase(job.id);
    m_inHand.erase(job.id);
    m_audit.record({now, job.by, job.device, job.mask, step.action, job.id, "missed",
                    "the service was down or the device offline past the step's grace"});
    save(job);
    return false;
}

void CJobRunner::stepEnded(const std::string& id, const SCommandResult& r, std::uint64_t sent)
{
    const std::uint64_t ended = m_observer.mark();
    SAuditRecord record;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Read again because a cancel may have changed the job while the command was under way.
        auto stored = m_store.get(id);
        if (!stored) {
            m_inHand.erase(id);
            return;
        }
        SJob job = *stored;
        std::size_t i = 0;
        while (i < job.steps.size() && job.steps[i].state != "running") ++i;
        // stop() turns a running step into a cancelled one, so a result arriving after it finds
        // nothing to finish.
        if (i == job.steps.size()) {
            m_inHand.erase(id);
            return;
        }
        record = finishStep(job, i, r);
        save(job);
        if (job.finished()) m_inHand.erase(id);
    }
    m_audit.record(record);
    if (r.unconfirmed()) m_observer.watch(record, sent, ended);
}

// The step's end in the job; the next step is scheduled (called with m_mutex held). Returns
// the step's audit record.
SAuditRecord CJobRunner::finishStep(SJob& job, std::size_t i, const SCommandResult& r)
{
    const bool ok = r.ok();
    const std::string error = ok ? "" : r.message;
    SJobStep& step = job.steps[i];
    step.state = ok ? "done" : "failed";
    step.finished = nowUnix();
    step.error = error;
    SAuditRecord record{step.finished, job.by, job.device, job.mask, step.action, job.id,
                        ok ? "ok" : r.unconfirmed() ? "unconfirmed" : "failed", error};
    bool more = i + 1 < job.steps.size();
    if (!ok) {
        job.state = "failed";
        job.reason = resultName(r.kind);
        // A failed "off" is thus never followed by its "on". A failure also replaces an earlier
        // cancelled state of the job.
        for (std::size_t k = i + 1; k < job.steps.size(); ++k) job.steps[k].state = "cancelled";
    } else if (job.state == "cancelled" || !more) {
        // A reason already given (an off step missed at a restart) fails the job all the same.
        job.state = job.state == "cancelled" ? "cancelled" : job.reason.empty() ? "done" : "failed";
    } else {
        SJobStep& next = job.steps[i + 1];
        next.at = step.finished + next.delayS;
        schedule(job.id, nowMono() + next.delayS);
    }
    if (job.finished()) m_resumed.erase(job.id);
    return record;
}

// The queue entry stays in m_due; when it comes due, runStep finds no pending step and drops the
// job.
std::optional<SJob> CJobRunner::cancel(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto stored = m_store.get(id);
    if (!stored || stored->finished()) return stored;
    SJob job = *stored;
    for (SJobStep& s : job.steps)
        if (s.state == "pending") s.state = "cancelled";
    // A step already on its way to the device ends in stepEnded, which records its result.
    job.state = "cancelled";
    m_resumed.erase(id);
    save(job);
    return job;
}

std::optional<SJob> CJobRunner::get(const std::string& id) const
{
    // Taken without m_mutex, as store implementations lock for themselves.
    return m_store.get(id);
}

SJobPage CJobRunner::list(const SJobQuery& query) const
{
    return m_store.list(query);
}

void CJobRunner::resumeStored(const IDeviceDirectory& directory, double graceS)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The pointer is kept and used by resumable for later steps, so the directory must outlive the
    // runner's work.
    m_pDirectory = &directory;
    m_resume.emplace(nowUnix(), graceS);
    for (SJob job : m_store.unfinished()) {
        m_resume->prepare(job);
        save(job);
        // Stays 0 when no step is pending; the job is then due at once and runStep lets go of it.
        double at = 0;
        for (const SJobStep& s : job.steps)
            if (s.state == "pending") {
                at = s.at;
                break;
            }
        m_resumed.insert(job.id);
        m_inHand.insert(job.id);
        schedule(job.id, nowMono() + std::max(0.0, at - nowUnix()));
    }
}

void CJobRunner::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping) return;
        m_bStopping = true;
        m_due.clear();
        for (SJob job : m_store.unfinished()) {
            for (SJobStep& s : job.steps)
                if (s.state == "pending" || s.state == "running") s.state = "cancelled";
            job.state = "cancelled";
            save(job);
        }
    }
    // Notify and join come after the lock is released, since the timer thread needs m_mutex to see
    // m_bStopping and leave its loop.
    m_wake.notify_all();
    if (m_timer.joinable()) m_timer.join();
}

}  // namespace pdulinkd
