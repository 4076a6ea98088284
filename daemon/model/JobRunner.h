#ifndef PDULINKD_JOB_RUNNER_H
#define PDULINKD_JOB_RUNNER_H

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "Audit.h"
#include "DeviceCommands.h"
#include "Job.h"
#include "JobQuery.h"
#include "JobResume.h"

namespace pdulinkd {

class CEventHub;
class IDeviceDirectory;
class CSwitchObserver;
class IJobStore;

// Runs power cycles and delayed switches: the one step machine of every job this process
// runs, its own and (in a cluster) those it took up from a lost node. Owns one timer thread
// that starts each due step through the device commands, with the step's due time plus
// budget::kQueueS as its deadline; the step's end (on a command worker) records the result,
// schedules the next step and publishes a "job" event. Each step reads the job from the store
// again, so a cancel that reached the store, from this node or another, keeps a pending step
// from running. Every change is written to the store before it is published. Owned by the
// composition root; stop() cancels what is pending.
class CJobRunner {
public:
    CJobRunner(IJobStore& store, IDeviceCommands& commands, CEventHub& hub, CAudit& audit,
               CSwitchObserver& observer);
    ~CJobRunner();
    CJobRunner(const CJobRunner&) = delete;
    CJobRunner& operator=(const CJobRunner&) = delete;

    // A new job of one "off" then "on" step (cycle) or of one step (switch), the first due
    // after delayS seconds. Returns the stored job.
    SJob startCycle(const std::string& device, int mask, double delayS, double cycleDelayS,
                    const std::string& by);
    SJob startSwitch(const std::string& device, int mask, bool on, double delayS,
                     const std::string& by);
    // Takes up a job that another runner started and could not finish (a lost node's): the
    // step that was under way runs again at once (switching an outlet to a state twice leaves
    // it in that state), a pending one at its own time (a cycle's "on": its "off"'s end plus
    // the cycle delay). False when nothing of it is left to run, it is in hand here already,
    // or the runner stops. Any thread.
    bool resume(const SJob& job);
    // The job after cancelling its pending steps; nullopt when unknown. A step already sent
    // to the device finishes; nothing after it runs.
    std::optional<SJob> cancel(const std::string& id);
    std::optional<SJob> get(const std::string& id) const;
    SJobPage list(const SJobQuery& query) const;
    // Once, before serving, on a store that outlived the last run: goes on with the jobs it
    // holds unfinished as CJobResume says, asking the directory whether a device is online.
    void resumeStored(const IDeviceDirectory& directory, double graceS);
    // Records every unfinished job as cancelled and joins the timer thread.
    void stop();

private:
    SJob start(SJob job, double delayS);
    // Called with m_mutex held.
    void schedule(const std::string& id, double due);
    void timerLoop();
    void runStep(const std::string& id, double due);
    // sent: the observer's mark before the step was sent.
    void stepEnded(const std::string& id, const SCommandResult& result, std::uint64_t sent);
    SAuditRecord finishStep(SJob& job, std::size_t step, const SCommandResult& result);
    // False when a stored job's step must not start now: queued to look again, or missed.
    // Called with m_mutex held.
    bool resumable(SJob& job, std::size_t index);
    void save(const SJob& job);
    static std::string newId();

    IJobStore& m_store;
    IDeviceCommands& m_commands;
    CEventHub& m_hub;
    CAudit& m_audit;
    CSwitchObserver& m_observer;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<double, std::string> m_due;  // monotonic time -> job id
    std::set<std::string> m_inHand;            // jobs with a step due or under way here
    const IDeviceDirectory* m_pDirectory = nullptr;
    std::optional<CJobResume> m_resume;
    std::set<std::string> m_resumed;  // jobs found unfinished at start, until they finish
    bool m_bStopping = false;
    std::thread m_timer;
};

}  // namespace pdulinkd

#endif
