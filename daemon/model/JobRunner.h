#ifndef PDULINKD_JOB_RUNNER_H
#define PDULINKD_JOB_RUNNER_H

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "Job.h"
#include "JobResume.h"

namespace pdulinkd {

class CAudit;
class CEventHub;
class IDeviceCommands;
class IDeviceDirectory;
class IJobStore;
struct SCommandResult;

// Runs power cycles and delayed switches. Owns one timer thread that starts each due step
// through the device commands; the step's end (on a command worker) records the result,
// schedules the next step and publishes a "job" event. Every change is written to the store
// before it is published. Owned by the composition root; stop() cancels what is pending.
class CJobRunner {
public:
    CJobRunner(IJobStore& store, IDeviceCommands& commands, CEventHub& hub, CAudit& audit);
    ~CJobRunner();
    CJobRunner(const CJobRunner&) = delete;
    CJobRunner& operator=(const CJobRunner&) = delete;

    // A new job of one "off" then "on" step (cycle) or of one step (switch), the first due
    // after delayS seconds. Returns the stored job.
    SJob startCycle(const std::string& device, int mask, double delayS, double cycleDelayS,
                    const std::string& by);
    SJob startSwitch(const std::string& device, int mask, bool on, double delayS,
                     const std::string& by);
    // The job after cancelling its pending steps; nullopt when unknown. A step already sent
    // to the device finishes; nothing after it runs.
    std::optional<SJob> cancel(const std::string& id);
    std::optional<SJob> get(const std::string& id) const;
    // Once, before serving, on a store that outlived the last run: goes on with the jobs it
    // holds unfinished as CJobResume says, asking the directory whether a device is online.
    void resume(const IDeviceDirectory& directory, double graceS);
    // Records every unfinished job as cancelled and joins the timer thread.
    void stop();

private:
    SJob start(SJob job, double delayS);
    void timerLoop();
    void runStep(const std::string& id);
    // False when a resumed job's step must not start now: queued to look again, or missed.
    // Called with m_mutex held.
    bool resumable(SJob& job, std::size_t index);
    void stepEnded(const std::string& id, const SCommandResult& result);
    void save(const SJob& job);
    static std::string newId();

    IJobStore& m_store;
    IDeviceCommands& m_commands;
    CEventHub& m_hub;
    CAudit& m_audit;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<double, std::string> m_due;  // monotonic time -> job id
    bool m_bStopping = false;
    const IDeviceDirectory* m_pDirectory = nullptr;
    std::optional<CJobResume> m_resume;
    std::set<std::string> m_resumed;  // jobs found unfinished at start, until they finish
    std::thread m_timer;
};

}  // namespace pdulinkd

#endif
