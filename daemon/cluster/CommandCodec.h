#ifndef PDULINKD_CLUSTER_COMMANDCODEC_H
#define PDULINKD_CLUSTER_COMMANDCODEC_H

#include <string>

#include "DeviceCommands.h"

namespace pdulinkd {

// A device command as it travels to the holding node, and its result as it comes back:
//   {"op":"switch","mask":5,"on":true,"left_ms":3990}   {"op":"telemetry","left_ms":3990}
//   {"op":"disconnect","left_ms":101990}
//   {"kind":"ok","code":0,"message":"","sent":true}
// "left_ms" is what was left of the command's deadline when it was sent (milliseconds, so no
// two nodes' clocks are compared); the holding node's deadline is its arrival plus that.
// "kind" is resultName()'s text, "code" the library's result, "sent" whether it reached the
// device's link. CBusCodec reads them, strictly: anything else is no command, or no answer.
struct SRemoteCommand {
    enum class EOp { switchOutlets, telemetry, disconnect };
    EOp op = EOp::switchOutlets;
    int mask = 0;
    bool on = false;
    int leftMs = 0;
};

class CCommandCodec {
public:
    static std::string request(const SRemoteCommand& command);
    static std::string result(const SCommandResult& result);
};

}  // namespace pdulinkd

#endif
