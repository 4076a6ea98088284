#ifndef PDULINK_PROTOCOL_JSONWRITER_H
#define PDULINK_PROTOCOL_JSONWRITER_H

#include <string>

#include <json/value.h>

// Renders the JSON texts that the library hands to hosts (device list, telemetry, warnings):
// compact, one line, object members in the ascending byte order of their names in which
// Json::Value keeps them, and one line feed at the end that counts in the text's length.
//
// Hosts parse these texts byte for byte, so the printing is fixed here rather than left to a
// jsoncpp release: real numbers come out as "%#.16g" in the C locale with the run of trailing
// zeros cut to one (0.52 -> 0.520, 270 -> 270.0, 1e20 -> 1.000000000000000e+20), and valid
// UTF-8 above 127 is copied as it stands instead of being turned into \u escapes (bytes that are
// not UTF-8 become U+FFFD, so every text parses).
class CJsonWriter {
public:
    static std::string write(const Json::Value& value);

private:
    static void append_value(const Json::Value& value, std::string& out);
    static void append_object(const Json::Value& value, std::string& out);
    static void append_array(const Json::Value& value, std::string& out);
    static void append_string(const char* begin, const char* end, std::string& out);
    static void append_real(double value, std::string& out);
    template <class Integer>
    static void append_integer(Integer value, std::string& out);
};

#endif
