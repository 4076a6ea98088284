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
    return CClusterJson::Write(v);
}

std::optional<SRemoteCommand> CCommandCodec::parseRequest(const std::string& text)
{
    Json::Value v;
    if (!CClusterJson::Parse(text, v) || !v["op"].isString()) return std::nullopt;
    SRemoteCommand c;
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
    return CClusterJson::Write(v);
}

SCommandResult CCommandCodec::parseResult(const std::string& text)
{
    Json::Value v;
    SCommandResult r;
    if (CClusterJson::Parse(text, v) && v["kind"].isString() && v["code"].isInt()) {
        for (EKind kind : kKinds) {
            if (v["kind"].asString() != resultName(kind)) continue;
            r.kind = kind;
            r.code = v["code"].asInt();
            r.message = v["message"].isString() ? v["message"].asString() : "";
            return r;
        }
    }
    r.kind = EKind::error;
    r.code = -1;
    r.message = "the holding node sent an answer this node cannot read";
    return r;
}

}  // namespace pdulinkd
