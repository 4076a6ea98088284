#ifndef PDULINKD_EVENTS_HANDLER_H
#define PDULINKD_EVENTS_HANDLER_H

#include <Poco/Net/HTTPRequestHandler.h>

#include "ApiContext.h"

namespace pdulinkd {

// GET /api/v1/events: Server-Sent Events. Each event is "id: N", "event: KIND", "data: JSON";
// Last-Event-ID resumes from the hub's ring (a first "event: gap" says when the ring no
// longer holds everything after it). A comment every 15 s keeps idle streams open; the
// stream ends when the client goes, falls too far behind, its token is removed or lowered
// below viewer by a reload, or the daemon stops.
class CEventsHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit CEventsHandler(SApiContext& context) : m_context(context) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    SApiContext& m_context;
};

}  // namespace pdulinkd

#endif
