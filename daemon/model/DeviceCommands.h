#ifndef PDULINKD_DEVICE_COMMANDS_H
#define PDULINKD_DEVICE_COMMANDS_H

#include <functional>
#include <string>

#include "Budgets.h"

namespace pdulinkd {

// How a command to a device ended. code is the library's result (0 or a negative PDU_E_*)
// where the library ran it; kind is what callers branch on. sent tells the two timeouts
// apart: the command reached the device's link and may have acted there although nothing
// confirmed it (sent), or it never left the daemon (refused, or still queued at its deadline).
struct SCommandResult {
    enum class EKind { ok, not_found, offline, timeout, busy, error };
    EKind kind = EKind::ok;
    int code = 0;
    std::string message;
    bool sent = false;

    bool ok() const { return kind == EKind::ok; }
    // A switch in this state may have happened: the device's next report tells.
    bool unconfirmed() const { return kind == EKind::timeout && sent; }
};

const char* resultName(SCommandResult::EKind kind);

// The commands the daemon sends to devices. The local implementation feeds each device's
// bounded command queue; a cluster wraps it and sends a bus request when another node holds
// the device. Every call returns at once; done is called exactly once, on some other thread
// or (for a refusal such as a full queue) before the call returns, and by the deadline's
// endedBy() at the latest. done must not block. A command still waiting at its deadline ends
// as a timeout that was not sent (Budgets.h).
class IDeviceCommands {
public:
    using Done = std::function<void(const SCommandResult&)>;

    virtual ~IDeviceCommands() = default;
    // Switches the outlets of mask (bit i = outlet i+1) on or off and reports once the device
    // confirmed or the library gave up.
    virtual void switchOutlets(const std::string& id, int mask, bool on, SDeadline deadline,
                               Done done) = 0;
    // Asks for a telemetry report; done reports the request was sent. The report itself
    // reaches the device cache.
    virtual void requestTelemetry(const std::string& id, SDeadline deadline, Done done) = 0;
    // Closes the device's connection; it may dial in again.
    virtual void disconnect(const std::string& id, SDeadline deadline, Done done) = 0;
    // switchOutlets for a caller that waits for the end. The default runs switchOutlets and
    // waits; an implementation may run it on the calling thread instead.
    virtual SCommandResult switchAndWait(const std::string& id, int mask, bool on,
                                         SDeadline deadline);
};

// Runs one command with this deadline and waits for its end, until deadline.heardBy() at most
// (then a timeout that may have been sent: nothing can say it was not).
SCommandResult runAndWait(const std::function<void(IDeviceCommands::Done)>& start,
                          SDeadline deadline);

}  // namespace pdulinkd

#endif
