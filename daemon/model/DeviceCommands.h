#ifndef PDULINKD_DEVICE_COMMANDS_H
#define PDULINKD_DEVICE_COMMANDS_H

#include <functional>
#include <string>

namespace pdulinkd {

// How a command to a device ended. code is the library's result (0 or a negative PDU_E_*)
// where the library ran it; kind is what callers branch on.
struct SCommandResult {
    enum class EKind { ok, not_found, offline, timeout, busy, error };
    EKind kind = EKind::ok;
    int code = 0;
    std::string message;

    bool ok() const { return kind == EKind::ok; }
};

const char* resultName(SCommandResult::EKind kind);

// The commands the daemon sends to devices. The local implementation feeds each device's
// bounded command queue; a cluster wraps it and sends a bus request when another node holds
// the device. Every call returns at once; done is called exactly once, on some other thread
// or (for a refusal such as a full queue) before the call returns. done must not block.
class IDeviceCommands {
public:
    using Done = std::function<void(const SCommandResult&)>;

    virtual ~IDeviceCommands() = default;
    // Switches the outlets of mask (bit i = outlet i+1) on or off and reports once the device
    // confirmed or the library gave up.
    virtual void switchOutlets(const std::string& id, int mask, bool on, Done done) = 0;
    // Asks for a telemetry report; done reports the request was sent. The report itself
    // reaches the device cache.
    virtual void requestTelemetry(const std::string& id, Done done) = 0;
    // Closes the device's connection; it may dial in again.
    virtual void disconnect(const std::string& id, Done done) = 0;
    // switchOutlets for a caller that waits for the end (at most timeoutS). The default runs
    // switchOutlets and waits; an implementation may run it on the calling thread instead.
    virtual SCommandResult switchAndWait(const std::string& id, int mask, bool on,
                                         double timeoutS);
};

// Runs one command and waits for its end (at most timeoutS, then a timeout result).
SCommandResult runAndWait(const std::function<void(IDeviceCommands::Done)>& start,
                          double timeoutS);

}  // namespace pdulinkd

#endif
