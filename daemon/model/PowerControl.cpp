/*
 * Decides whether a power request may run, then runs it at once or turns it into a job. apply
 * calls check first and stops on a refusal; a cycle or a delayed switch goes to the job runner,
 * and the rest goes to switchNow, which waits for the device. Each path leaves an audit record,
 * except a request for an unknown device.
 */
#include "PowerControl.h"

#include "Audit.h"
#include "Clock.h"
#include "DeviceCommands.h"
#include "DeviceDirectory.h"
#include "JobRunner.h"
#include "OutletNames.h"
#include "SwitchObserver.h"

namespace pdulinkd {

SModelError CPowerControl::check(const SPowerRequest& request) const
{
    auto device = m_directory.find(request.device);
    if (!device) return {"not_found", "no device " + request.device};
    // Only protected outlets the request touches count: protected mask 5 and request mask 6 give
    // 4, outlet 3.
    int guarded = m_outlets.protectedMask(request.device) & request.mask;
    if (guarded) {
        // force comes before the role: without it even an admin gets "protected", and with it a
        // lesser role gets "forbidden".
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
    // A cycle is a job even with no delay; only a plain on or off without one is switched while
    // the caller waits.
    if (request.state != "cycle" && request.delayS <= 0) return switchNow(request);
    SJob job = request.state == "cycle"
                   ? m_jobs.startCycle(request.device, request.mask, request.delayS,
                                       request.cycleDelayS, request.who.name)
                   : m_jobs.startSwitch(request.device, request.mask, request.state == "on",
                                        request.delayS, request.who.name);
    // "accepted" says that the job was started, not that an outlet has switched.
    m_audit.record({nowUnix(), request.who.name, request.device, request.mask, request.state,
                    job.id, "accepted", ""});
    outcome.jobId = job.id;
    return outcome;
}

SPowerOutcome CPowerControl::switchNow(const SPowerRequest& request)
{
    bool on = request.state == "on";
    // Taken before the command goes out; watch gets it with a second mark taken after the wait, so
    // the two enclose the switch.
    std::uint64_t sent = m_observer.mark();
    SCommandResult r = m_commands.switchAndWait(request.device, request.mask, on,
                                                SDeadline::in(budget::kQueueS));
    SAuditRecord record{nowUnix(), request.who.name, request.device, request.mask,
                        request.state, "", r.unconfirmed() ? "unconfirmed" : resultName(r.kind),
                        r.ok() ? "" : r.message};
    m_audit.record(record);
    if (r.unconfirmed()) m_observer.watch(record, sent, m_observer.mark());
    SPowerOutcome outcome;
    // The caller gets the result's own name even where the audit says "unconfirmed"; sent tells
    // the cases apart.
    if (!r.ok()) outcome.error = {resultName(r.kind), r.message};
    outcome.sent = r.sent;
    return outcome;
}

}  // namespace pdulinkd
