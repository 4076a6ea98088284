#ifndef PDULINKD_CLUSTER_JOBRECORD_H
#define PDULINKD_CLUSTER_JOBRECORD_H

#include <optional>
#include <string>

#include <json/value.h>

#include "Job.h"

namespace pdulinkd {

// A job as the jobs bucket keeps it: the API's form (SJob::toJson) plus what a survivor needs
// to finish it: "mask", each step's "delay_s", and "node", the node that wrote it last.
class CJobRecord {
public:
    static Json::Value toBucket(const SJob& job, const std::string& node);
    // nullopt for a record that is not a job this build can run; any JSON value is taken.
    static std::optional<SJob> fromBucket(const Json::Value& record);
};

}  // namespace pdulinkd

#endif
