#include "EventsHandler.h"

#include <chrono>
#include <cstdlib>
#include <ostream>

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>

#include "../model/EventHub.h"
#include "../model/StandingGrant.h"
#include "HttpReply.h"
#include "RequestGuard.h"

namespace pdulinkd {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto keepAlive = std::chrono::seconds(15);
constexpr double dPollS = 0.5;
// Streams end when their clients go, which no one can foretell; the page retries within 5 s.
constexpr const char* sRetryAfterS = "5";

enum class EStep { ended, sent, idle };

// One read of the subscription, written out when it gave anything. The grant is asked
// before anything goes out.
EStep pass(std::ostream& out, CSubscription& subscription, CSubscription::SBatch& batch,
           CStandingGrant& grant)
{
    if (!subscription.read(batch)) return EStep::ended;
    if (!batch.gap && batch.events.empty()) return EStep::idle;
    if (!grant.valid()) return EStep::ended;
    if (batch.gap) out << "event: gap\ndata: {}\n\n";
    for (const EventPtr& e : batch.events)
        out.write(e->frame.data(), static_cast<std::streamsize>(e->frame.size()));
    return EStep::sent;
}

void refuse(Poco::Net::HTTPServerResponse& response, EStreamCap cap)
{
    response.set("Retry-After", sRetryAfterS);
    CHttpReply::error(response, 429, "too_many_streams",
                      cap == EStreamCap::token ? "this token has as many event streams open as "
                                                 "[http] max_streams_per_token allows"
                                               : "this address has as many event streams open "
                                                 "as [http] max_streams_per_source allows");
}

}  // namespace

void CEventsHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                   Poco::Net::HTTPServerResponse& response)
{
    auto who = CRequestGuard::authorize(request, response, m_context.tokens, ERole::viewer);
    if (!who) return;
    CStandingGrant grant(m_context.tokens, CRequestGuard::bearerToken(request), ERole::viewer);
    const std::string& last = request.get("Last-Event-ID", "");
    char* end = nullptr;
    unsigned long long lastId = std::strtoull(last.c_str(), &end, 10);
    if (!last.empty() && *end != '\0')
        return CHttpReply::error(response, 400, "bad_request", "Last-Event-ID must be a number");
    EStreamCap refused = EStreamCap::none;
    auto subscription = m_context.hub.subscribe(
        lastId, {who->name, request.clientAddress().host().toString()}, refused);
    if (!subscription) return refuse(response, refused);
    response.setContentType("text/event-stream");
    response.set("Cache-Control", "no-store");
    response.set("X-Accel-Buffering", "no");
    response.setChunkedTransferEncoding(true);
    std::ostream& out = response.send();
    out << "retry: 2000\n";
    // Poco's server hands its handlers this class of request.
    const auto& socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
    stream(out, socket, *subscription, grant);
}

// The grant is asked before anything goes out and at least every dPollS, so a reload that
// removes the token (or lowers its role) ends the stream within that time, and no event
// published after the reload reaches it. A client that takes nothing is never closed for it:
// it holds its thread in a write (until it goes), its socket's buffer in the kernel and at
// most one batch; events stay in the hub's ring, and the caps bound how many such streams one
// token or one address can hold. (A send timeout does not bound the write: the kernel takes a
// few bytes now and then, and each partial send starts the timeout again.)
void CEventsHandler::stream(std::ostream& out, const Poco::Net::StreamSocket& socket,
                            CSubscription& subscription, CStandingGrant& grant)
{
    CSubscription::SBatch batch;
    // The retry hint goes out with a first gap or replay, if there is one.
    EStep step = pass(out, subscription, batch, grant);
    out.flush();
    auto lastSent = Clock::now();
    while (step != EStep::ended && out.good()) {
        if (step == EStep::idle) {
            subscription.wait(dPollS);
            // A client that has closed (or sends what a stream does not take) frees its
            // place under the caps now, not at the next write that fails.
            if (!grant.valid() || socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ))
                break;
            if (Clock::now() - lastSent >= keepAlive) {
                out << ": keep-alive\n\n";
                out.flush();
                lastSent = Clock::now();
            }
        }
        step = pass(out, subscription, batch, grant);
        if (step == EStep::sent) {
            out.flush();
            lastSent = Clock::now();
        }
    }
}

}  // namespace pdulinkd
