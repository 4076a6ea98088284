#ifndef PDULINKD_COMPACT_JSON_H
#define PDULINKD_COMPACT_JSON_H

#include <string>

#include <json/value.h>

namespace pdulinkd {

// The JSON text pdulinkd writes (the API, events, the cluster's messages) and pductl prints:
// compact, one line, no line feed, members in the order Json::Value keeps them. A number is
// written in the shortest form that reads back as the same double, with ".0" on a whole real so
// that it stays a real to the reader:
//   1.1 -> 1.1 (not 1.1000000000000001), 220.0 -> 220.0, 1e20 -> 1e+20, 7 (an integer) -> 7
// A reading kept as a float goes through decimal() first, so that 220.19f reads 220.19 and not
// 220.19000244140625. Strings are copied as they are but for the escapes JSON requires.
class CCompactJson {
public:
    static std::string write(const Json::Value& value);
    // The double whose shortest form is the float's shortest form: 220.19f -> 220.19.
    static double decimal(float value);

private:
    static void appendValue(const Json::Value& value, std::string& out);
    static void appendString(const char* begin, const char* end, std::string& out);
    static void appendReal(double value, std::string& out);
};

}  // namespace pdulinkd

#endif
