/*
 * Sends a command as a NATS request on the subject CCommandResponder derives from the device, and
 * turns the library's status into an Outcome.
 */
#include "CommandRequester.h"

#include "CommandResponder.h"
#include "NatsLink.h"

namespace pdulinkd {

CCommandRequester::Answer CCommandRequester::Request(const std::string& sDevice,
                                                     const std::string& sBody,
                                                     int nTimeoutMs) const
{
    natsMsg* reply = nullptr;
    natsStatus s = natsConnection_Request(&reply, m_link.Connection(),
                                          CCommandResponder::Subject(sDevice).c_str(),
                                          sBody.data(), static_cast<int>(sBody.size()),
                                          nTimeoutMs);
    // The server reports a subject without subscribers itself, so this case does not use up the
    // timeout.
    if (s == NATS_NO_RESPONDERS) return {Outcome::Offline, ""};
    if (s == NATS_TIMEOUT) return {Outcome::TimedOut, ""};
    if (s != NATS_OK) return {Outcome::Unreachable, ""};
    // The body is copied by length before the message that owns the data is destroyed.
    Answer answer{Outcome::Answered,
                  std::string(natsMsg_GetData(reply),
                              static_cast<std::size_t>(natsMsg_GetDataLength(reply)))};
    natsMsg_Destroy(reply);
    return answer;
}

CBusRejects& CCommandRequester::Rejects() const { return m_link.Rejects(); }

}  // namespace pdulinkd
