#ifndef PDULINKD_CLUSTER_CLUSTERJSON_H
#define PDULINKD_CLUSTER_CLUSTERJSON_H

#include <json/json.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "BusRead.h"

namespace pdulinkd {

// The cluster's messages and bucket values as compact JSON text, numbers as the API writes
// them (CompactJson.h). read() is the one way text from NATS becomes a JSON value: anyone who
// reaches the bus can write there, so it takes one JSON object of valid UTF-8 within the
// kind's size, nested at most kMaxDepth deep, and refuses anything else with its reason,
// without throwing. Sizes, each well above what a node writes of the kind:
//   command 1 KiB, reply 4 KiB, owner 4 KiB, node 4 KiB, audit 16 KiB, event 64 KiB (a
//   telemetry report with the device's own text), job 64 KiB, idempotency 64 KiB (a power
//   request's whole HTTP answer).
class CClusterJson {
public:
    static constexpr int kMaxDepth = 64;

    static std::string write(const Json::Value& value);
    static SBusRead<Json::Value> read(EBusKind kind, std::string_view text);
    static std::size_t maxSize(EBusKind kind);

private:
    // Whether every string and member name in the value is valid UTF-8 (no overlong forms, no
    // surrogates, nothing past U+10FFFF), as JSON requires and an escape like \udc00 breaks.
    static bool utf8Throughout(const Json::Value& value);
    static bool isUtf8(std::string_view text);
    // Before the JSON reader, whose own depth limit throws: too_deep when arrays and objects
    // nest past kMaxDepth (brackets inside strings do not count), not_json for a control
    // character inside a string, a comment or a NUL, which the reader would take.
    static std::optional<EBusReject> scan(std::string_view text);
};

}  // namespace pdulinkd

#endif
