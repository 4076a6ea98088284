#ifndef PDULINKD_ROUTE_H
#define PDULINKD_ROUTE_H

#include <map>
#include <string>
#include <vector>

namespace pdulinkd {

// A request's path cut into decoded segments and its query parameters. A segment that
// decodes to something no identifier may hold ("/", "..", NUL, a control byte) makes the
// whole path invalid, so it can never reach a lookup or a file name.
struct SRoute {
    std::vector<std::string> segments;
    std::map<std::string, std::string> query;
    bool valid = true;

    static SRoute parse(const std::string& uri);
    // "/api/v1/devices" matches {"api","v1","devices"}; "*" matches any one segment.
    bool matches(const std::vector<std::string>& pattern) const;
};

}  // namespace pdulinkd

#endif
