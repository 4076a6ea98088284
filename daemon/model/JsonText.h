#ifndef PDULINKD_JSON_TEXT_H
#define PDULINKD_JSON_TEXT_H

#include <optional>
#include <string>

#include <json/value.h>

namespace pdulinkd {

// How deep parseJson lets objects and arrays nest: [[1]] is 2 levels.
constexpr int nMaxJsonDepth = 64;

// One line of compact JSON, no line feed, numbers in their shortest form (CompactJson.h).
std::string compactJson(const Json::Value& value);
// Strict parse (RFC 8259): one object or array nested at most nMaxJsonDepth levels, nothing
// after it, no comments, no duplicate keys, strings of valid UTF-8. Otherwise nullopt, and
// `error` says on one line what is wrong and where.
std::optional<Json::Value> parseJson(const std::string& text, std::string& error);

}  // namespace pdulinkd

#endif
