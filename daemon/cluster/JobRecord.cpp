/*
 * Converts jobs to and from their bucket JSON. Reading is strict about what a job cannot run
 * without, namely id, device, mask and step actions, and lenient about the rest, which falls back
 * to zero or empty text.
 */
#include "JobRecord.h"

namespace pdulinkd {

namespace {
// The type is tested first because jsoncpp throws when an object or array is converted to a number
// or string.
double number(const Json::Value& v) { return v.isNumeric() ? v.asDouble() : 0; }
std::string text(const Json::Value& v) { return v.isString() ? v.asString() : ""; }
}  // namespace

Json::Value CJobRecord::toBucket(const SJob& job, const std::string& node)
{
    Json::Value v = job.toJson();
    v["mask"] = job.mask;
    v["node"] = node;
    // Pairs steps by index, so SJob::toJson must write them in the order of job.steps and add
    // none.
    for (Json::ArrayIndex i = 0; i < v["steps"].size(); ++i)
        v["steps"][i]["delay_s"] = job.steps[i].delayS;
    return v;
}

std::optional<SJob> CJobRecord::fromBucket(const Json::Value& record)
{
    // isObject comes first, as looking up a name in an array or string would throw. Masks 1 to 255
    // pass; 0 and 256 do not.
    if (!record.isObject() || !record["id"].isString() || !record["device"].isString() ||
        !record["mask"].isInt() || record["mask"].asInt() <= 0 || record["mask"].asInt() > 0xff ||
        !record["steps"].isArray() || record["steps"].empty())
        return std::nullopt;
    SJob job;
    job.id = record["id"].asString();
    job.kind = text(record["kind"]);
    job.device = record["device"].asString();
    job.mask = record["mask"].asInt();
    job.by = text(record["by"]);
    job.created = number(record["created"]);
    job.state = text(record["state"]);
    for (const Json::Value& s : record["steps"]) {
        if (!s.isObject()) return std::nullopt;
        SJobStep step;
        step.action = text(s["action"]);
        // One bad step rejects the whole job, so it is never resumed with a step left out.
        if (step.action != "on" && step.action != "off") return std::nullopt;
        step.at = number(s["at"]);
        step.delayS = number(s["delay_s"]);
        step.state = text(s["state"]);
        step.finished = number(s["finished"]);
        step.error = text(s["error"]);
        job.steps.push_back(step);
    }
    return job;
}

}  // namespace pdulinkd
