#include "CommandCodec.h"

#include "ClusterJson.h"

namespace pdulinkd {

namespace {
using EKind = SCommandResult::EKind;

const EKind kKinds[] = {EKind::ok, EKind::not_found, EKind::offline,
                        EKind::timeout, EKind::busy, EKind::error};
}  // namespace

std::string CCommandCodec::request(const SRemoteCommand& command)
{
    Json::Value v(Json::objectValue);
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
    return CClusterJson::Write(v);
}

std::optional<SRemoteCommand> CCommandCodec::parseRequest(const std::string& text)
{
    Json::Value v;
    if (!CClusterJson::Parse(text, v) || !v["op"].isString() || !v["left_ms"].isInt() ||
        v["left_ms"].asInt() < 0)
        return std::nullopt;
    SRemoteCommand c;
    c.leftMs = v["left_ms"].asInt();
    const std::string op = v["op"].asString();
    if (op == "telemetry") {
        c.op = SRemoteCommand::EOp::telemetry;
    } else if (op == "disconnect") {
        c.op = SRemoteCommand::EOp::disconnect;
    } else if (op == "switch" && v["mask"].isInt() && v["on"].isBool()) {
        c.mask = v["mask"].asInt();
        c.on = v["on"].asBool();
        if (c.mask <= 0 || c.mask > 0xff) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return c;
}

std::string CCommandCodec::result(const SCommandResult& result)
{
    Json::Value v(Json::objectValue);
    v["kind"] = resultName(result.kind);
    v["code"] = result.code;
    v["message"] = result.message;
    v["sent"] = result.sent;
    return CClusterJson::Write(v);
}

SCommandResult CCommandCodec::parseResult(const std::string& text)
{
    Json::Value v;
    SCommandResult r;
    if (CClusterJson::Parse(text, v) && v["kind"].isString() && v["code"].isInt() &&
        v["sent"].isBool()) {
        for (EKind kind : kKinds) {
            if (v["kind"].asString() != resultName(kind)) continue;
            r.kind = kind;
            r.code = v["code"].asInt();
            r.message = v["message"].isString() ? v["message"].asString() : "";
            r.sent = v["sent"].asBool();
            return r;
        }
    }
    // It answered, so it ran the command: whether the device acted on it is not known.
    r.kind = EKind::error;
    r.code = -1;
    r.message = "the holding node sent an answer this node cannot read";
    r.sent = true;
    return r;
}

}  // namespace pdulinkd
