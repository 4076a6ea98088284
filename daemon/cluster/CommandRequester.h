#ifndef PDULINKD_CLUSTER_COMMANDREQUESTER_H
#define PDULINKD_CLUSTER_COMMANDREQUESTER_H

#include <string>

namespace pdulinkd {

class CBusRejects;
class CNatsLink;

// Sends a command to whichever node holds the device. Called on the daemon's HTTP threads; each
// request waits at most its own timeout, and "nobody holds it" comes back at once.
class CCommandRequester {
public:
    enum class Outcome {
        Answered,      // the holding node answered; its text is in the answer
        Offline,       // no node serves the device's subject
        TimedOut,      // the holding node did not answer in time
        Unreachable    // this node's link to NATS is down
    };
    struct Answer {
        Outcome m_outcome;
        std::string m_sBody;
    };

    explicit CCommandRequester(CNatsLink& link) : m_link(link) {}
    Answer Request(const std::string& sDevice, const std::string& sBody, int nTimeoutMs) const;
    // Where a caller that reads the answers counts those it cannot (the link's).
    CBusRejects& Rejects() const;

private:
    CNatsLink& m_link;
};

}  // namespace pdulinkd

#endif
