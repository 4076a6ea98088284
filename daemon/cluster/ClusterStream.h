#ifndef PDULINKD_CLUSTER_CLUSTERSTREAM_H
#define PDULINKD_CLUSTER_CLUSTERSTREAM_H

#include <cstdint>
#include <string>
#include <vector>

namespace pdulinkd {

class CNatsLink;

// The site's JetStream stream: presence, outlet changes, warnings and the audit of every device,
// whichever node held it, kept for kMaxAgeDays, so a device's history survives its moving
// between nodes. Made by the first node to start; the others bind to it.
class CClusterStream {
public:
    static constexpr int kMaxAgeDays = 30;

    // Waits up to nReadyMs for JetStream to be ready; throws CNatsError after that.
    static void Ensure(CNatsLink& link, const std::string& sSite, int nReplicas,
                       int nReadyMs = 15000);
    static std::string Name(const std::string& sSite);
    static std::uint64_t Count(CNatsLink& link, const std::string& sSite);
    // The bodies stored on the subject (wildcards allowed), oldest first, at most nMax.
    static std::vector<std::string> Read(CNatsLink& link, const std::string& sSite,
                                         const std::string& sSubject, int nMax);
    // The newest nMax bodies on the subject, oldest first: it reads back from the stream's end
    // in widening windows, at most kMaxScan messages in all, each wait bounded.
    static constexpr std::uint64_t kMaxScan = 1u << 20;
    static std::vector<std::string> ReadLast(CNatsLink& link, const std::string& sSite,
                                             const std::string& sSubject, int nMax);
};

}  // namespace pdulinkd

#endif
