/*
 * Turns a raw request URI into the SRoute that routing and file serving work on. parse cuts the
 * path at "/" first and decodes each piece afterwards, so an encoded slash stays inside its
 * segment: "/a%2Fb" gives one segment "a/b", with fileSafe false. Bad encoding doesn't stop the
 * parse; it clears flags that the caller must look at before using the segments.
 */
#include "Route.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

namespace pdulinkd {

namespace {

// '+' stands for a blank in a query only; in a path it is itself ("rack+7" is a name).
std::string decode(const std::string& text, bool plusAsSpace, bool& ok)
{
    std::string out;
    try {
        Poco::URI::decode(text, out, plusAsSpace);
    } catch (const Poco::Exception&) {
        // The flag is only ever cleared here, so one variable can gather the failures of many
        // calls.
        ok = false;
    }
    return out;
}

bool safeInFileName(const std::string& segment)
{
    for (char c : segment) {
        // Where char is signed, a UTF-8 byte from 0x80 up would be negative without the cast and
        // count as a control byte.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f || c == '/' || c == '\\') return false;
    }
    return segment != "." && segment != "..";
}

}  // namespace

SRoute SRoute::parse(const std::string& uri)
{
    SRoute route;
    std::size_t q = uri.find('?');
    std::string path = uri.substr(0, q);
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t next = path.find('/', at);
        if (next == std::string::npos) next = path.size();
        // Empty pieces are dropped, so "//api/v1/" and "/api/v1" give the same segments.
        if (next > at) {
            route.segments.push_back(decode(path.substr(at, next - at), false, route.decoded));
            route.fileSafe =
                route.fileSafe && route.decoded && safeInFileName(route.segments.back());
        }
        at = next + 1;
    }
    if (q == std::string::npos) return route;
    std::string query = uri.substr(q + 1);
    at = 0;
    while (at <= query.size()) {
        std::size_t next = query.find('&', at);
        if (next == std::string::npos) next = query.size();
        std::string item = query.substr(at, next - at);
        std::size_t eq = item.find('=');
        // Broken encoding in a query is not reported: this flag is local and route.decoded speaks
        // for the path alone. A repeated key keeps its last value, and "a" without "=" is stored
        // as an empty string.
        bool ok = true;
        if (!item.empty())
            route.query[decode(item.substr(0, eq), true, ok)] =
                eq == std::string::npos ? "" : decode(item.substr(eq + 1), true, ok);
        at = next + 1;
    }
    return route;
}

bool SRoute::matches(const std::vector<std::string>& pattern) const
{
    if (pattern.size() != segments.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != "*" && pattern[i] != segments[i]) return false;
    return true;
}

}  // namespace pdulinkd
