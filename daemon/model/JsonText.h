#ifndef PDULINKD_JSON_TEXT_H
#define PDULINKD_JSON_TEXT_H

#include <optional>
#include <string>

#include <json/value.h>

namespace pdulinkd {

// One line of compact JSON, no line feed, numbers in their shortest form (CompactJson.h).
std::string compactJson(const Json::Value& value);
// Strict parse: one JSON value, no duplicate keys, nothing after it.
std::optional<Json::Value> parseJson(const std::string& text, std::string& error);

}  // namespace pdulinkd

#endif
