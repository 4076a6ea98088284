#include "JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "Identity.h"

namespace {

// Large enough for the whole telemetry document, so that it is built without a reallocation.
constexpr std::size_t nReserve = 1024;

// Text of "%#.16g" in the C locale, without the C library: a host may have set a locale with a
// decimal comma, and printf would follow it. Sixteen significant digits, in exponent form when
// the decimal exponent X after rounding is below -4 or above 15, else in fixed form with 15 - X
// decimals; std::to_chars rounds exactly as printf does. The one difference: where X is 15, the
// fixed form has no decimals and comes without the point that "%#" would print after it.
//
// Both forms round at the same digit, so the fixed form is the exponent form's sixteen digits
// with the point moved (2.205000000000000e+02 -> 220.5000000000000), which spares a second
// conversion: a telemetry document has 23 numbers.
std::size_t print_real(double value, char (&sText)[32])
{
    char sSci[32];
    const auto result = std::to_chars(sSci, sSci + sizeof sSci, value,
                                      std::chars_format::scientific, 15);
    const auto nSci = static_cast<std::size_t>(result.ptr - sSci);
    const char* pExp = static_cast<const char*>(std::memchr(sSci, 'e', nSci)) + 1;
    int nExp = 0;
    std::from_chars(pExp + 1, result.ptr, nExp);
    if (*pExp == '-') nExp = -nExp;
    if (nExp < -4 || nExp >= 16) {
        std::memcpy(sText, sSci, nSci);
        return nSci;
    }
    const char* pDigits = sSci;
    char* out = sText;
    if (*pDigits == '-') *out++ = *pDigits++;
    char sDigits[16];
    sDigits[0] = pDigits[0];
    std::memcpy(sDigits + 1, pDigits + 2, 15);  // past the point
    if (nExp >= 0) {
        const auto nWhole = static_cast<std::size_t>(nExp) + 1;
        out = std::copy(sDigits, sDigits + nWhole, out);
        if (nWhole < 16) {
            *out++ = '.';
            out = std::copy(sDigits + nWhole, sDigits + 16, out);
        }
    } else {
        *out++ = '0';
        *out++ = '.';
        out = std::fill_n(out, -nExp - 1, '0');
        out = std::copy(sDigits, sDigits + 16, out);
    }
    return static_cast<std::size_t>(out - sText);
}

bool needs_escape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

void append_escape(unsigned char c, std::string& out)
{
    static const char sHex[] = "0123456789ABCDEF";
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
        out += "\\u00";
        out += sHex[c >> 4];
        out += sHex[c & 0x0F];
        break;
    }
}

}  // namespace

std::string CJsonWriter::write(const Json::Value& value)
{
    std::string out;
    out.reserve(nReserve);
    append_value(value, out);
    out += '\n';
    return out;
}

void CJsonWriter::append_value(const Json::Value& value, std::string& out)
{
    switch (value.type()) {
    case Json::nullValue: out += "null"; break;
    case Json::intValue: append_integer(value.asLargestInt(), out); break;
    case Json::uintValue: append_integer(value.asLargestUInt(), out); break;
    case Json::realValue: append_real(value.asDouble(), out); break;
    case Json::booleanValue: out += value.asBool() ? "true" : "false"; break;
    case Json::arrayValue: append_array(value, out); break;
    case Json::objectValue: append_object(value, out); break;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        append_string(begin, end, out);
        break;
    }
    }
}

void CJsonWriter::append_object(const Json::Value& value, std::string& out)
{
    out += '{';
    // begin() and end() build an iterator each time: taken once, not for every member.
    const auto begin = value.begin();
    for (auto it = begin, last = value.end(); it != last; ++it) {
        if (it != begin) out += ',';
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        append_string(name, end, out);
        out += ':';
        append_value(*it, out);
    }
    out += '}';
}

void CJsonWriter::append_array(const Json::Value& value, std::string& out)
{
    out += '[';
    const auto begin = value.begin();
    for (auto it = begin, last = value.end(); it != last; ++it) {
        if (it != begin) out += ',';
        append_value(*it, out);
    }
    out += ']';
}

// Names and values may hold any byte, NUL included (a std::string with NULs makes such a
// value); a NUL goes out as \u0000, since JSON text cannot carry it raw. Devices send what they
// like, and one byte that is not UTF-8 would make a host's parser refuse the whole text (the
// whole fleet, in a device list): such bytes go out as U+FFFD. Runs of bytes that need no escape
// are copied in one piece.
void CJsonWriter::append_string(const char* begin, const char* end, std::string& out)
{
    const std::string_view text(begin, static_cast<std::size_t>(end - begin));
    if (!CIdentity::IsUtf8(text)) {
        const std::string valid = CIdentity::ToUtf8(text);
        append_string(valid.data(), valid.data() + valid.size(), out);
        return;
    }
    out += '"';
    const char* run = begin;
    for (const char* p = begin; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!needs_escape(c)) continue;
        out.append(run, p);
        append_escape(c, out);
        run = p + 1;
    }
    out.append(run, end);
    out += '"';
}

// Non-finite values are written the way jsoncpp writes them, so that a host sees the same text
// for them as before; every finite value gives a JSON number.
void CJsonWriter::append_real(double value, std::string& out)
{
    if (std::isnan(value)) {
        out += "null";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-1e+9999" : "1e+9999";
        return;
    }
    char sText[32];
    const std::size_t nLen = print_real(value, sText);
    if (std::memchr(sText, 'e', nLen) != nullptr) {
        out.append(sText, nLen);
        return;
    }
    // 270.0000000000000 -> 270.0, 1000000000000000 -> 1000000000000000.0
    if (std::memchr(sText, '.', nLen) == nullptr) {
        out.append(sText, nLen);
        out += ".0";
        return;
    }
    std::size_t nKeep = nLen;
    while (sText[nKeep - 1] == '0' && sText[nKeep - 2] == '0') --nKeep;
    out.append(sText, nKeep);
}

template <class Integer>
void CJsonWriter::append_integer(Integer value, std::string& out)
{
    char sText[24];
    const auto result = std::to_chars(sText, sText + sizeof sText, value);
    out.append(sText, result.ptr);
}
