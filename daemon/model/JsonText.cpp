#include "JsonText.h"

#include <memory>

#include <json/reader.h>

#include "CompactJson.h"

namespace pdulinkd {

namespace {

// The grammar of RFC 8259, checked before jsoncpp builds the value. jsoncpp's strict mode
// still takes comments between members, "[-]", "[+1]", "[1.]", "[-01]", a byte-order mark,
// raw control characters, bad UTF-8 and lone surrogates in strings; and it recurses once a
// level, throwing past its stack limit of 1,000. Here the nesting stops at nMaxJsonDepth, so
// jsoncpp only ever reads shallow texts, and every string it keeps is valid UTF-8.
class CStrictSyntax {
public:
    explicit CStrictSyntax(const std::string& text)
        : m_begin(text.data()), m_p(m_begin), m_end(m_begin + text.size())
    {
    }

    // "" when the text is one object or array and nothing else; otherwise what is wrong, where.
    std::string check()
    {
        space();
        if (m_p == m_end) return "the text is empty";
        if (*m_p != '{' && *m_p != '[') {
            fail("a JSON object or array was expected");
        } else if (value(0)) {
            space();
            if (m_p != m_end) fail("nothing may follow the value");
        }
        return m_error;
    }

private:
    bool fail(const std::string& what)
    {
        m_error = (m_p != m_end && *m_p == '/') ? "comments are not JSON" : what;
        m_error += " at byte " + std::to_string(m_p - m_begin);
        return false;
    }

    bool at(char c) const { return m_p != m_end && *m_p == c; }

    bool take(char c)
    {
        if (!at(c)) return false;
        ++m_p;
        return true;
    }

    void space()
    {
        while (at(' ') || at('\t') || at('\n') || at('\r')) ++m_p;
    }

    bool value(int depth)
    {
        if (m_p == m_end) return fail("a value was expected");
        switch (*m_p) {
        case '{': return container(depth + 1, '}');
        case '[': return container(depth + 1, ']');
        case '"': return string();
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }

    // An object's members or an array's items, the opening bracket under m_p.
    bool container(int depth, char close)
    {
        if (depth > nMaxJsonDepth)
            return fail("nested deeper than " + std::to_string(nMaxJsonDepth) + " levels");
        ++m_p;
        space();
        if (take(close)) return true;
        for (;;) {
            if (close == '}') {
                if (!at('"')) return fail("a member name was expected");
                if (!string()) return false;
                space();
                if (!take(':')) return fail("':' was expected");
                space();
            }
            if (!value(depth)) return false;
            space();
            if (take(close)) return true;
            if (!take(',')) return fail(close == '}' ? "',' or '}' was expected"
                                                     : "',' or ']' was expected");
            space();
        }
    }

    bool literal(const char* word)
    {
        for (const char* w = word; *w; ++w)
            if (!take(*w)) return fail("a value was expected");
        return true;
    }

    bool digits()
    {
        if (m_p == m_end || *m_p < '0' || *m_p > '9') return fail("a digit was expected");
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number()
    {
        if (!take('-') && (m_p == m_end || *m_p < '0' || *m_p > '9'))
            return fail("a value was expected");
        if (!take('0') && !digits()) return false;
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    bool string()
    {
        ++m_p;
        for (;;) {
            if (m_p == m_end) return fail("a string was not closed");
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c == '\\') {
                if (!escape()) return false;
            } else if (c < 0x20) {
                return fail("a control character in a string must be escaped");
            } else if (c < 0x80) {
                ++m_p;
            } else if (!utf8()) {
                return false;
            }
        }
    }

    bool escape()
    {
        ++m_p;
        for (char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'})
            if (take(c)) return true;
        if (!take('u')) return fail("an unknown escape");
        unsigned code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xdc00 && code <= 0xdfff) return fail("a lone low surrogate");
        if (code < 0xd800 || code > 0xdbff) return true;
        unsigned low = 0;
        if (!take('\\') || !take('u') || !hex4(low) || low < 0xdc00 || low > 0xdfff)
            return fail("a high surrogate without its low half");
        return true;
    }

    bool hex4(unsigned& code)
    {
        for (int i = 0; i < 4; ++i, ++m_p) {
            if (m_p == m_end) return fail("four hex digits were expected");
            const char c = *m_p;
            const int digit = (c >= '0' && c <= '9')   ? c - '0'
                              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
            if (digit < 0) return fail("four hex digits were expected");
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    // One multi-byte UTF-8 character (RFC 3629): no overlong forms, no surrogates, at most
    // U+10FFFF. The second byte's range depends on the first; the others are 80..BF.
    bool utf8()
    {
        const auto lead = static_cast<unsigned char>(*m_p);
        int more = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) more = 1;
        else if (lead == 0xe0) more = 2, low = 0xa0;
        else if (lead == 0xed) more = 2, high = 0x9f;
        else if (lead >= 0xe1 && lead <= 0xef) more = 2;
        else if (lead == 0xf0) more = 3, low = 0x90;
        else if (lead >= 0xf1 && lead <= 0xf3) more = 3;
        else if (lead == 0xf4) more = 3, high = 0x8f;
        else return fail("invalid UTF-8");
        for (int i = 1; i <= more; ++i) {
            if (m_end - m_p <= i) return fail("invalid UTF-8");
            const auto c = static_cast<unsigned char>(m_p[i]);
            if (c < low || c > high) return fail("invalid UTF-8");
            low = 0x80;
            high = 0xbf;
        }
        m_p += more + 1;
        return true;
    }

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    std::string m_error;
};

// Building a reader costs more than most of the texts it reads; each thread keeps its own.
Json::CharReader& reader()
{
    thread_local std::unique_ptr<Json::CharReader> r = [] {
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        builder["rejectDupKeys"] = true;
        builder["failIfExtra"] = true;
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    return *r;
}

// jsoncpp's "* Line 1, Column 9\n  Duplicate key: 'a'\n" as
// "Line 1, Column 9: Duplicate key: 'a'".
std::string oneLine(const std::string& text)
{
    std::string line;
    for (std::size_t i = text.compare(0, 2, "* ") == 0 ? 2 : 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            line += text[i];
            continue;
        }
        while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
        if (i + 1 < text.size()) line += line.find(": ") == std::string::npos ? ": " : " ";
    }
    return line;
}

}  // namespace

std::string compactJson(const Json::Value& value)
{
    return CCompactJson::write(value);
}

std::optional<Json::Value> parseJson(const std::string& text, std::string& error)
{
    error = CStrictSyntax(text).check();
    if (!error.empty()) return std::nullopt;
    Json::Value value;
    if (!reader().parse(text.data(), text.data() + text.size(), &value, &error)) {
        error = oneLine(error);
        return std::nullopt;
    }
    return value;
}

}  // namespace pdulinkd
