#include "PowerControl.h"

#include "Audit.h"
#include "Clock.h"
#include "DeviceCommands.h"
#include "DeviceDirectory.h"
#include "JobRunner.h"
#include "OutletNames.h"

namespace pdulinkd {

namespace {
// The library waits 3 s for a confirmation; a command may first wait in its device's queue.
constexpr double dCommandWaitS = 10;
}  // namespace

SModelError CPowerControl::check(const SPowerRequest& request) const
{
    auto device = m_directory.find(request.device);
    if (!device) return {"not_found", "no device " + request.device};
    int guarded = m_outlets.protectedMask(request.device) & request.mask;
    if (guarded) {
        if (!request.force)
            return {"protected", "a protected outlet is included: send \"force\": true with an "
                                 "admin token"};
        if (request.who.role != ERole::admin)
            return {"forbidden", "switching a protected outlet needs an admin token"};
    }
    if (!device->online) return {"offline", "device " + request.device + " is offline"};
    return {};
}

SPowerOutcome CPowerControl::apply(const SPowerRequest& request)
{
    SPowerOutcome outcome;
    outcome.error = check(request);
    if (!outcome.error.ok()) {
        if (outcome.error.code != "not_found")
            m_audit.record({nowUnix(), request.who.name, request.device, request.mask,
                            request.state, "", outcome.error.code, outcome.error.message});
        return outcome;
    }
    if (request.state != "cycle" && request.delayS <= 0) {
        outcome.error = switchNow(request);
        return outcome;
    }
    SJob job = request.state == "cycle"
                   ? m_jobs.startCycle(request.device, request.mask, request.delayS,
                                       request.cycleDelayS, request.who.name)
                   : m_jobs.startSwitch(request.device, request.mask, request.state == "on",
                                        request.delayS, request.who.name);
    m_audit.record({nowUnix(), request.who.name, request.device, request.mask, request.state,
                    job.id, "accepted", ""});
    outcome.jobId = job.id;
    return outcome;
}

SModelError CPowerControl::switchNow(const SPowerRequest& request)
{
    bool on = request.state == "on";
    SCommandResult r = m_commands.switchAndWait(request.device, request.mask, on, dCommandWaitS);
    m_audit.record({nowUnix(), request.who.name, request.device, request.mask, request.state,
                    "", resultName(r.kind), r.ok() ? "" : r.message});
    if (r.ok()) return {};
    return {resultName(r.kind), r.message};
}

}  // namespace pdulinkd
