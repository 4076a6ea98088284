#ifndef PDULINKD_ROUTE_H
#define PDULINKD_ROUTE_H

#include <map>
#include <string>
#include <vector>

namespace pdulinkd {

// A request's path cut into decoded segments and its query parameters. The API judges the
// identifiers among the segments by the library's rule (DeviceId.h); a file is served only
// for a path none of whose segments could steer a file name ("/", "\\", ".", "..", NUL or
// another control byte once decoded).
struct SRoute {
    std::vector<std::string> segments;
    std::map<std::string, std::string> query;
    bool decoded = true;   // every segment's percent-encoding is well formed
    bool fileSafe = true;  // no segment could steer a file name

    static SRoute parse(const std::string& uri);
    // "/api/v1/devices" matches {"api","v1","devices"}; "*" matches any one segment.
    bool matches(const std::vector<std::string>& pattern) const;
};

}  // namespace pdulinkd

#endif
