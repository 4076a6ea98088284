#ifndef PDULINKD_LOCAL_COMMANDS_H
#define PDULINKD_LOCAL_COMMANDS_H

#include "CommandQueues.h"
#include "CommandStats.h"
#include "DeviceCommands.h"
#include "pdulink.h"

namespace pdulinkd {

class CDeviceCache;

// The library calls the local commands make: pdulink's, unless a test puts fakes in their
// place. Each returns a PDU_* result.
struct SLibraryCalls {
    std::function<int(const char* id, const int* outlets, int action)> setSwitch = pdu_set_switch;
    std::function<int(const char* id, pdu_callback_t callback)> requestTelemetry =
        pdu_get_pvc_noblock;
    std::function<int(const char* id)> disconnect = pdu_disconnect;
};

// Commands to the devices connected to this process: each goes into its device's queue and
// a worker calls the library, unless the command's deadline passed while it waited (then it
// ends as a timeout that was not sent). A queue that is full refuses at once (busy) so that
// a slow device never holds HTTP threads. Owned by the composition root; stop() before the
// library service stops.
class CLocalCommands : public IDeviceCommands {
public:
    // telemetryCallback: where the library delivers the device's reports (the bridge's).
    CLocalCommands(CDeviceCache& cache, CCommandStats& stats, pdu_callback_t telemetryCallback,
                   std::size_t workers, std::size_t depth, SLibraryCalls calls = {});

    void switchOutlets(const std::string& id, int mask, bool on, SDeadline deadline,
                       Done done) override;
    void requestTelemetry(const std::string& id, SDeadline deadline, Done done) override;
    void disconnect(const std::string& id, SDeadline deadline, Done done) override;
    // On the calling thread when the device is idle.
    SCommandResult switchAndWait(const std::string& id, int mask, bool on,
                                 SDeadline deadline) override;
    // Runs task on the device's queue (for the bridge: registering callbacks after a login),
    // with cancelled set when the daemon stops first. Its deadline is the housekeeping one: it
    // still runs behind a queue of slow commands.
    bool enqueue(const std::string& id, std::function<void(bool cancelled)> task);
    void stop();

private:
    void run(const std::string& id, CCommandStats::EOp op, SDeadline deadline, Done done,
             std::function<int()> call, bool inlineIfIdle = false);
    std::function<int()> switchCall(const std::string& id, int mask, bool on);
    static SCommandResult fromCode(int code);
    static SCommandResult unsent(CCommandQueues::ETurn turn);

    CDeviceCache& m_cache;
    CCommandStats& m_stats;
    pdu_callback_t m_telemetryCallback;
    SLibraryCalls m_calls;
    CCommandQueues m_queues;
};

}  // namespace pdulinkd

#endif
