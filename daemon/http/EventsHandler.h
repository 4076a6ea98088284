#ifndef PDULINKD_EVENTS_HANDLER_H
#define PDULINKD_EVENTS_HANDLER_H

#include <iosfwd>

#include <Poco/Net/HTTPRequestHandler.h>

#include "ApiContext.h"

namespace Poco::Net {
class StreamSocket;
}

namespace pdulinkd {

class CStandingGrant;
class CSubscription;

// GET /api/v1/events: Server-Sent Events. Each event is "id: N", "event: KIND", "data: JSON";
// Last-Event-ID resumes from the hub's ring. "event: gap" (no id) says that events were lost
// to this stream: first, when the ring no longer holds everything after Last-Event-ID; later,
// when the stream fell so far behind that the ring let go of what it had not read; it then
// goes on from the oldest event kept. A comment every 15 s keeps idle streams open; the
// stream ends when the client goes, its token is removed or lowered below viewer by a reload,
// or the daemon stops. A token or an address with as many streams open as its cap allows
// gets 429 with Retry-After.
class CEventsHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit CEventsHandler(SApiContext& context) : m_context(context) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    // Sends the stream until it ends; the request's thread stays here.
    static void stream(std::ostream& out, const Poco::Net::StreamSocket& socket,
                       CSubscription& subscription, CStandingGrant& grant);

    SApiContext& m_context;
};

}  // namespace pdulinkd

#endif
