#ifndef PDUCTL_JSONTEXT_H
#define PDUCTL_JSONTEXT_H

#include <string>

#include <json/value.h>

// Reading the library's JSON texts and writing pductl's own, one line each.
namespace JsonText {
// The parsed text; a text that does not parse comes back as a JSON string holding it, so the
// person still sees what the library sent.
Json::Value parse(const std::string& text);
// Compact, no line feed.
std::string compact(const Json::Value& value);
}  // namespace JsonText

#endif
