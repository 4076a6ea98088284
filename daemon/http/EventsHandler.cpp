#include "EventsHandler.h"

#include <cstdlib>
#include <ostream>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "../model/EventHub.h"
#include "../model/StandingGrant.h"
#include "HttpReply.h"
#include "RequestGuard.h"

namespace pdulinkd {

namespace {
constexpr double dKeepAliveS = 15;
constexpr double dPollS = 0.5;
}  // namespace

void CEventsHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                   Poco::Net::HTTPServerResponse& response)
{
    if (!CRequestGuard::authorize(request, response, m_context.tokens, ERole::viewer)) return;
    CStandingGrant grant(m_context.tokens, CRequestGuard::bearerToken(request), ERole::viewer);
    const std::string& last = request.get("Last-Event-ID", "");
    char* end = nullptr;
    unsigned long long lastId = std::strtoull(last.c_str(), &end, 10);
    if (!last.empty() && *end != '\0')
        return CHttpReply::error(response, 400, "bad_request", "Last-Event-ID must be a number");
    bool gap = false;
    auto subscription = m_context.hub.subscribe(lastId, gap);
    response.setContentType("text/event-stream");
    response.set("Cache-Control", "no-store");
    response.set("X-Accel-Buffering", "no");
    response.setChunkedTransferEncoding(true);
    std::ostream& out = response.send();
    out << "retry: 2000\n";
    if (gap) out << "event: gap\ndata: {}\n\n";
    out.flush();
    double idle = 0;
    SEvent event;
    auto write = [&] {
        out << "id: " << event.id << "\nevent: " << event.kind << "\ndata: " << event.data
            << "\n\n";
    };
    // The grant is asked before anything goes out and at least every dPollS, so a reload
    // that removes the token (or lowers its role) ends the stream within that time, and no
    // event published after the reload reaches it.
    while (out.good() && grant.valid()) {
        if (subscription->next(event, dPollS)) {
            if (!grant.valid()) break;
            // A burst goes out in few chunks: everything already queued, then one flush.
            write();
            for (int n = 0; n < 256 && subscription->next(event, 0) && grant.valid(); ++n)
                write();
            out.flush();
            idle = 0;
            continue;
        }
        if (subscription->closed()) break;
        idle += dPollS;
        if (idle >= dKeepAliveS) {
            out << ": keep-alive\n\n";
            out.flush();
            idle = 0;
        }
    }
    m_context.hub.unsubscribe(subscription);
}

}  // namespace pdulinkd
