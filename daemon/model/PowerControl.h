#ifndef PDULINKD_POWER_CONTROL_H
#define PDULINKD_POWER_CONTROL_H

#include <string>

#include "ModelError.h"
#include "Role.h"

namespace pdulinkd {

class CAudit;
class CJobRunner;
class COutletNames;
class CSwitchObserver;
class IDeviceCommands;
class IDeviceDirectory;

// A request to switch outlets, already checked for form by its caller.
struct SPowerRequest {
    std::string device;
    int mask = 0;           // bit i = outlet i+1, never 0
    std::string state;      // "on", "off" or "cycle"
    double delayS = 0;      // before the (first) step
    double cycleDelayS = 5; // between a cycle's off and on
    bool force = false;     // needed to switch a protected outlet, with an admin token
    SIdentity who;
};

// How it ended: error set; or done (the device confirmed); or a job was started. For a
// timeout, sent tells whether the switch reached the device's link (it may have happened) or
// never left the daemon.
struct SPowerOutcome {
    SModelError error;
    std::string jobId;
    bool sent = false;
};

// Switching as the API offers it: the protection rules, immediate switches that wait for the
// device's confirmation, delayed switches and cycles as jobs, and the audit of each. An
// immediate switch gets its deadline here, budget::kQueueS from now; one that was sent but not
// confirmed is audited "unconfirmed" and handed to the observer, which records what the
// device's next report shows.
class CPowerControl {
public:
    CPowerControl(IDeviceDirectory& directory, IDeviceCommands& commands, CJobRunner& jobs,
                  const COutletNames& outlets, CAudit& audit, CSwitchObserver& observer)
        : m_directory(directory), m_commands(commands), m_jobs(jobs), m_outlets(outlets),
          m_audit(audit), m_observer(observer)
    {
    }

    SPowerOutcome apply(const SPowerRequest& request);

private:
    SModelError check(const SPowerRequest& request) const;
    SPowerOutcome switchNow(const SPowerRequest& request);

    IDeviceDirectory& m_directory;
    IDeviceCommands& m_commands;
    CJobRunner& m_jobs;
    const COutletNames& m_outlets;
    CAudit& m_audit;
    CSwitchObserver& m_observer;
};

}  // namespace pdulinkd

#endif
