/*
 * Turns arbitrary bytes into a restricted alphabet and back. Both directions share keeps(), the
 * test for bytes that stand for themselves, so each text has one spelling and Decode refuses the
 * others, lower-case hex among them.
 */
#include "SubjectToken.h"

#include <cctype>

namespace pdulinkd {

namespace {
// Takes an unsigned char because isalnum is undefined for negative values.
bool keeps(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string CSubjectToken::Encode(const std::string& sText)
{
    static const char kHex[] = "0123456789ABCDEF";
    // A lone "=" cannot clash with other text, where two hex digits follow each '='.
    if (sText.empty()) return "=";
    std::string out;
    out.reserve(sText.size());
    for (unsigned char c : sText) {
        if (keeps(c)) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

bool CSubjectToken::Decode(const std::string& sToken, std::string& sText)
{
    sText.clear();
    if (sToken == "=") return true;
    if (sToken.empty()) return false;
    for (std::string::size_type i = 0; i < sToken.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(sToken[i]);
        if (keeps(c)) {
            sText += static_cast<char>(c);
            continue;
        }
        // Both digits must be there: "=2" fails, as i + 2 is 2 and so is the size.
        if (c != '=' || i + 2 >= sToken.size()) return false;
        int hi = hexValue(sToken[i + 1]);
        int lo = hexValue(sToken[i + 2]);
        if (hi < 0 || lo < 0) return false;
        unsigned char decoded = static_cast<unsigned char>(hi * 16 + lo);
        // "=41" is refused, since 'A' is written plainly.
        if (keeps(decoded)) return false;   // Encode keeps those as they are
        sText += static_cast<char>(decoded);
        i += 2;
    }
    return true;
}

}  // namespace pdulinkd
