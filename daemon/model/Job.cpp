/*
 * Builds the JSON form of a job and its steps, leaving out reasons, errors and end times that are
 * not set.
 */
#include "Job.h"

namespace pdulinkd {

Json::Value SJob::toJson() const
{
    Json::Value v(Json::objectValue);
    v["id"] = id;
    v["kind"] = kind;
    v["device"] = device;
    Json::Value outlets(Json::arrayValue);
    // Outlets are numbered from 1: mask 5 has bits 0 and 2 set and gives [1, 3].
    for (int i = 0; i < 8; ++i)
        if (mask & (1 << i)) outlets.append(i + 1);
    v["outlets"] = outlets;
    v["by"] = by;
    v["created"] = created;
    v["state"] = state;
    if (!reason.empty()) v["reason"] = reason;
    Json::Value list(Json::arrayValue);
    for (const SJobStep& s : steps) {
        Json::Value step(Json::objectValue);
        step["action"] = s.action;
        step["at"] = s.at;
        step["state"] = s.state;
        // 0 means the step has not ended; written out, it would read as a time in 1970.
        if (s.finished > 0) step["finished"] = s.finished;
        if (!s.error.empty()) step["error"] = s.error;
        list.append(step);
    }
    v["steps"] = list;
    return v;
}

}  // namespace pdulinkd
