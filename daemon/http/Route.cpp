#include "Route.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

namespace pdulinkd {

namespace {

std::string decode(const std::string& text, bool& ok)
{
    std::string out;
    try {
        Poco::URI::decode(text, out, true);
    } catch (const Poco::Exception&) {
        ok = false;
    }
    for (char c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == 0x7f) ok = false;
    if (out == "." || out == "..") ok = false;
    return out;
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
        if (next > at) route.segments.push_back(decode(path.substr(at, next - at), route.valid));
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
        bool ok = true;
        if (!item.empty())
            route.query[decode(item.substr(0, eq), ok)] =
                eq == std::string::npos ? "" : decode(item.substr(eq + 1), ok);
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
