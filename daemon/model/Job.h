#ifndef PDULINKD_JOB_H
#define PDULINKD_JOB_H

#include <string>
#include <vector>

#include <json/value.h>

namespace pdulinkd {

// A power cycle or a delayed switch: steps run in order at their times. States of a step and
// of the job: "pending", "running" (job only), "done", "failed", "cancelled". Times are Unix
// seconds. A cycle's "on" step runs only after its "off" step was confirmed, so a failed off
// never leaves a later on pending.
struct SJobStep {
    std::string action;  // "on" or "off"
    double at = 0;       // when it is due
    double delayS = 0;   // after the previous step (0 for the first)
    std::string state = "pending";
    double finished = 0;
    std::string error;
};

struct SJob {
    std::string id;
    std::string kind;  // "cycle" or "switch"
    std::string device;
    int mask = 0;  // bit i = outlet i+1
    std::string by;  // the token's name
    double created = 0;
    std::string state = "pending";
    std::string reason;  // why it failed: its failed step's result ("timeout", ...) or "missed"
    std::vector<SJobStep> steps;

    bool finished() const { return state == "done" || state == "failed" || state == "cancelled"; }
    Json::Value toJson() const;
};

}  // namespace pdulinkd

#endif
