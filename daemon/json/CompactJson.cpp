/*
 * Writes a Json::Value tree as compact text into one growing string. write starts with an empty
 * string and appendValue adds to it, calling itself for the children of arrays and objects, so
 * nesting depth is stack depth. Strings and member names share appendString, and reals go through
 * appendReal.
 */
#include "CompactJson.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace pdulinkd {

std::string CCompactJson::write(const Json::Value& value)
{
    std::string out;
    appendValue(value, out);
    return out;
}

double CCompactJson::decimal(float value)
{
    // NaN and the infinities have no decimal digits to carry over, so they are widened as they
    // are.
    if (!std::isfinite(value)) return value;
    char text[32];
    // The shortest text is made for a float and then read as a double. Plain widening would turn
    // 0.1f into 0.10000000149011612; by way of the text "0.1" it becomes 0.1. The 32 bytes hold
    // any shortest float.
    auto written = std::to_chars(text, text + sizeof text, value);
    double widened = 0;
    std::from_chars(text, written.ptr, widened);
    return widened;
}

void CCompactJson::appendValue(const Json::Value& value, std::string& out)
{
    switch (value.type()) {
    case Json::nullValue: out += "null"; break;
    case Json::intValue: out += std::to_string(value.asLargestInt()); break;
    case Json::uintValue: out += std::to_string(value.asLargestUInt()); break;
    case Json::realValue: appendReal(value.asDouble(), out); break;
    case Json::booleanValue: out += value.asBool() ? "true" : "false"; break;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        // Taking both ends of the string, rather than a C string, keeps text after an embedded
        // NUL.
        value.getString(&begin, &end);
        appendString(begin, end, out);
        break;
    }
    case Json::arrayValue: {
        out += '[';
        bool first = true;
        for (const Json::Value& item : value) {
            if (!first) out += ',';
            first = false;
            appendValue(item, out);
        }
        out += ']';
        break;
    }
    case Json::objectValue: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(), last = value.end(); it != last; ++it) {
            if (!first) out += ',';
            first = false;
            const char* end = nullptr;
            const char* name = it.memberName(&end);
            appendString(name, end, out);
            out += ':';
            appendValue(*it, out);
        }
        out += '}';
        break;
    }
    }
}

void CCompactJson::appendString(const char* begin, const char* end, std::string& out)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char* p = begin; p != end; ++p) {
        // Without the cast, bytes of UTF-8 text could be negative, pass the test for control
        // characters below and index outside hex.
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0f];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// JSON has no text for NaN or the infinities; they are written as jsoncpp writes them, null
// and +-1e+9999, which a reader takes for null and an infinity.
void CCompactJson::appendReal(double value, std::string& out)
{
    if (std::isnan(value)) {
        out += "null";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-1e+9999" : "1e+9999";
        return;
    }
    // The longest shortest form of a double, such as -1.7976931348623157e+308, has 24 characters,
    // so the result needs no error check.
    char text[32];
    auto written = std::to_chars(text, text + sizeof text, value);
    const auto length = static_cast<std::size_t>(written.ptr - text);
    out.append(text, length);
    // An exponent already marks the number as a real, so 1e+20 stays as it is, while -0.0 comes
    // out as "-0" and becomes "-0.0". The text has no terminating NUL, hence the searches by
    // length.
    if (!std::memchr(text, '.', length) && !std::memchr(text, 'e', length)) out += ".0";
}

}  // namespace pdulinkd
