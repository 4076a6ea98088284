#ifndef PDULINKD_CLUSTER_CLUSTERJSON_H
#define PDULINKD_CLUSTER_CLUSTERJSON_H

#include <json/json.h>

#include <string>

namespace pdulinkd {

// The cluster's messages and bucket values as compact JSON text, numbers as the API writes
// them (CompactJson.h). Parse is for text from other
// nodes: false, and an untouched value, for anything that is not one JSON object.
class CClusterJson {
public:
    static std::string Write(const Json::Value& value);
    static bool Parse(const std::string& sText, Json::Value& value);
};

}  // namespace pdulinkd

#endif
