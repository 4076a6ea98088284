/*
 * Writes a command or its result as JSON text for the bus, by filling an object and passing it to
 * CClusterJson::write.
 */
#include "CommandCodec.h"

#include "ClusterJson.h"

namespace pdulinkd {

std::string CCommandCodec::request(const SRemoteCommand& command)
{
    Json::Value v(Json::objectValue);
    // Only a switch carries "mask" and "on"; the other operations leave both out, whatever the
    // struct holds.
    switch (command.op) {
    case SRemoteCommand::EOp::switchOutlets:
        v["op"] = "switch";
        v["mask"] = command.mask;
        v["on"] = command.on;
        break;
    case SRemoteCommand::EOp::telemetry: v["op"] = "telemetry"; break;
    case SRemoteCommand::EOp::disconnect: v["op"] = "disconnect"; break;
    }
    v["left_ms"] = command.leftMs;
    return CClusterJson::write(v);
}

std::string CCommandCodec::result(const SCommandResult& result)
{
    Json::Value v(Json::objectValue);
    v["kind"] = resultName(result.kind);
    v["code"] = result.code;
    v["message"] = result.message;
    v["sent"] = result.sent;
    return CClusterJson::write(v);
}

}  // namespace pdulinkd
