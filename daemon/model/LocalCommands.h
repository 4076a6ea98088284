#ifndef PDULINKD_LOCAL_COMMANDS_H
#define PDULINKD_LOCAL_COMMANDS_H

#include "CommandQueues.h"
#include "CommandStats.h"
#include "DeviceCommands.h"
#include "pdulink.h"

namespace pdulinkd {

class CDeviceCache;

// Commands to the devices connected to this process: each goes into its device's queue and
// a worker calls the library. A queue that is full refuses at once (busy) so that a slow
// device never holds HTTP threads. Owned by the composition root; stop() before the library
// service stops.
class CLocalCommands : public IDeviceCommands {
public:
    // telemetryCallback: where the library delivers the device's reports (the bridge's).
    CLocalCommands(CDeviceCache& cache, CCommandStats& stats, pdu_callback_t telemetryCallback,
                   std::size_t workers, std::size_t depth);

    void switchOutlets(const std::string& id, int mask, bool on, Done done) override;
    void requestTelemetry(const std::string& id, Done done) override;
    void disconnect(const std::string& id, Done done) override;
    // On the calling thread when the device is idle.
    SCommandResult switchAndWait(const std::string& id, int mask, bool on,
                                 double timeoutS) override;
    // Runs task on the device's queue (for the bridge: registering callbacks after a login).
    bool enqueue(const std::string& id, CCommandQueues::Task task);
    void stop();

private:
    void run(const std::string& id, CCommandStats::EOp op, Done done,
             std::function<int()> call, bool inlineIfIdle = false);
    std::function<int()> switchCall(const std::string& id, int mask, bool on);
    static SCommandResult fromCode(int code);

    CDeviceCache& m_cache;
    CCommandStats& m_stats;
    pdu_callback_t m_telemetryCallback;
    CCommandQueues m_queues;
};

}  // namespace pdulinkd

#endif
