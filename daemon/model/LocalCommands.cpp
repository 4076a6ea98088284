/*
 * Puts each library call for a device into that device's queue and turns the outcome into a
 * command result. The public methods differ in the call they wrap; run times it, counts it in the
 * statistics and hands the result to done. A command that never reached the library gets a result
 * too, marked as not sent, so a caller can tell it from one the device did not confirm.
 */
#include "LocalCommands.h"

#include "Clock.h"
#include "DeviceCache.h"

namespace pdulinkd {

CLocalCommands::CLocalCommands(CDeviceCache& cache, CCommandStats& stats,
                               pdu_callback_t telemetryCallback, std::size_t workers,
                               std::size_t depth, SLibraryCalls calls)
    : m_cache(cache), m_stats(stats), m_telemetryCallback(telemetryCallback),
      m_calls(std::move(calls)), m_queues(workers, depth)
{
}

// Only a call that returns PDU_OK or PDU_E_TIMEOUT had its frame sent; for every other result
// the library says why it sent nothing.
SCommandResult CLocalCommands::fromCode(int code)
{
    using K = SCommandResult::EKind;
    // A missing device and an offline one look the same to callers, except for the code they
    // carry.
    switch (code) {
    case PDU_OK: return {K::ok, code, "", true};
    case PDU_E_NO_DEVICE:
    case PDU_E_OFFLINE: return {K::offline, code, "the device is offline", false};
    case PDU_E_TIMEOUT:
        return {K::timeout, code,
                "sent, but the device did not confirm within " +
                    std::to_string(static_cast<int>(budget::kLibraryReplyS)) + " s",
                true};
    default: return {K::error, code, pdu_strerror(code), false};
    }
}

// Code 0 stands here because no library call was made. Any turn other than expired is reported as
// a stop.
SCommandResult CLocalCommands::unsent(CCommandQueues::ETurn turn)
{
    if (turn == CCommandQueues::ETurn::expired)
        return {SCommandResult::EKind::timeout, 0,
                "not sent: the command waited behind others for this device until its deadline",
                false};
    return {SCommandResult::EKind::error, 0, "the daemon is stopping", false};
}

// When the queue refuses the task, done runs on the calling thread before this method returns, so
// a caller must not hold a lock that done takes.
void CLocalCommands::run(const std::string& id, CCommandStats::EOp op, SDeadline deadline,
                         Done done, std::function<int()> call, bool inlineIfIdle)
{
    double queued = nowMono();
    auto task = [this, op, queued, done, call](CCommandQueues::ETurn turn) {
        SCommandResult r = turn == CCommandQueues::ETurn::run ? fromCode(call()) : unsent(turn);
        // The time recorded covers the wait in the queue as well as the library call.
        m_stats.record(op, r.kind, nowMono() - queued);
        done(r);
    };
    bool queuedOk = inlineIfIdle ? m_queues.runOrSubmit(id, deadline, task)
                                 : m_queues.submit(id, deadline, task);
    if (!queuedOk) {
        SCommandResult busy{SCommandResult::EKind::busy, 0,
                            "too many commands are waiting for this device", false};
        // A refused command is counted too, with a duration of 0.
        m_stats.record(op, busy.kind, 0);
        done(busy);
    }
}

// Bit i of mask selects entry i: 5 gives 1, 0, 1 and then zeros, and bits above the eighth are
// ignored. The arguments are captured by value because the call may run after the caller has
// returned.
std::function<int()> CLocalCommands::switchCall(const std::string& id, int mask, bool on)
{
    return [this, id, mask, on] {
        int outlets[8];
        for (int i = 0; i < 8; ++i) outlets[i] = (mask >> i) & 1;
        int rc = m_calls.setSwitch(id.c_str(), outlets, on ? 1 : 0);
        // The library's outlet callback reports the change too; this makes a read right
        // after the confirmed request see it whichever comes first.
        if (rc == PDU_OK) m_cache.switched(id, mask, on, nowUnix());
        return rc;
    };
}

void CLocalCommands::switchOutlets(const std::string& id, int mask, bool on, SDeadline deadline,
                                   Done done)
{
    run(id, CCommandStats::EOp::switch_, deadline, done, switchCall(id, mask, on));
}

SCommandResult CLocalCommands::switchAndWait(const std::string& id, int mask, bool on,
                                             SDeadline deadline)
{
    return runAndWait(
        [&](Done done) {
            run(id, CCommandStats::EOp::switch_, deadline, std::move(done),
                switchCall(id, mask, on), true);
        },
        deadline);
}

// The result tells only how the request went; the report itself arrives through
// m_telemetryCallback.
void CLocalCommands::requestTelemetry(const std::string& id, SDeadline deadline, Done done)
{
    run(id, CCommandStats::EOp::telemetry, deadline, done,
        [this, id] { return m_calls.requestTelemetry(id.c_str(), m_telemetryCallback); });
}

void CLocalCommands::disconnect(const std::string& id, SDeadline deadline, Done done)
{
    run(id, CCommandStats::EOp::disconnect, deadline, done,
        [this, id] { return m_calls.disconnect(id.c_str()); });
}

bool CLocalCommands::enqueue(const std::string& id, std::function<void(bool cancelled)> task)
{
    return m_queues.submit(id, SDeadline::in(budget::kHousekeepingQueueS),
                           [task](CCommandQueues::ETurn turn) {
                               // An expired deadline counts as cancelled as well, not just a stop.
                               task(turn != CCommandQueues::ETurn::run);
                           });
}

void CLocalCommands::stop()
{
    m_queues.stop();
}

}  // namespace pdulinkd
