#include "LocalCommands.h"

#include "Clock.h"
#include "DeviceCache.h"

namespace pdulinkd {

CLocalCommands::CLocalCommands(CDeviceCache& cache, CCommandStats& stats,
                               pdu_callback_t telemetryCallback, std::size_t workers,
                               std::size_t depth)
    : m_cache(cache), m_stats(stats), m_telemetryCallback(telemetryCallback),
      m_queues(workers, depth)
{
}

SCommandResult CLocalCommands::fromCode(int code)
{
    using K = SCommandResult::EKind;
    switch (code) {
    case PDU_OK: return {K::ok, code, ""};
    case PDU_E_NO_DEVICE:
    case PDU_E_OFFLINE: return {K::offline, code, "the device is offline"};
    case PDU_E_TIMEOUT: return {K::timeout, code, "the device did not confirm within 3 s"};
    default: return {K::error, code, pdu_strerror(code)};
    }
}

void CLocalCommands::run(const std::string& id, CCommandStats::EOp op, Done done,
                         std::function<int()> call, bool inlineIfIdle)
{
    double queued = nowMono();
    auto task = [this, op, queued, done, call](bool cancelled) {
        SCommandResult r = cancelled
                               ? SCommandResult{SCommandResult::EKind::error, 0,
                                                "the daemon is stopping"}
                               : fromCode(call());
        m_stats.record(op, r.kind, nowMono() - queued);
        done(r);
    };
    if (!(inlineIfIdle ? m_queues.runOrSubmit(id, task) : m_queues.submit(id, task))) {
        SCommandResult busy{SCommandResult::EKind::busy, 0,
                            "too many commands are waiting for this device"};
        m_stats.record(op, busy.kind, 0);
        done(busy);
    }
}

std::function<int()> CLocalCommands::switchCall(const std::string& id, int mask, bool on)
{
    return [this, id, mask, on] {
        int outlets[8];
        for (int i = 0; i < 8; ++i) outlets[i] = (mask >> i) & 1;
        int rc = pdu_set_switch(id.c_str(), outlets, on ? 1 : 0);
        // The library's outlet callback reports the change too; this makes a read right
        // after the confirmed request see it whichever comes first.
        if (rc == PDU_OK) m_cache.switched(id, mask, on, nowUnix());
        return rc;
    };
}

void CLocalCommands::switchOutlets(const std::string& id, int mask, bool on, Done done)
{
    run(id, CCommandStats::EOp::switch_, done, switchCall(id, mask, on));
}

SCommandResult CLocalCommands::switchAndWait(const std::string& id, int mask, bool on,
                                             double timeoutS)
{
    return runAndWait(
        [&](Done done) {
            run(id, CCommandStats::EOp::switch_, std::move(done), switchCall(id, mask, on), true);
        },
        timeoutS);
}

void CLocalCommands::requestTelemetry(const std::string& id, Done done)
{
    run(id, CCommandStats::EOp::telemetry, done,
        [this, id] { return pdu_get_pvc_noblock(id.c_str(), m_telemetryCallback); });
}

void CLocalCommands::disconnect(const std::string& id, Done done)
{
    run(id, CCommandStats::EOp::disconnect, done, [id] { return pdu_disconnect(id.c_str()); });
}

bool CLocalCommands::enqueue(const std::string& id, CCommandQueues::Task task)
{
    return m_queues.submit(id, std::move(task));
}

void CLocalCommands::stop()
{
    m_queues.stop();
}

}  // namespace pdulinkd
