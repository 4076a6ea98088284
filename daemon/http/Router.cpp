/*
 * Chooses and creates the handler for each HTTP request. createRequestHandler parses the URI,
 * answers the one-segment probe paths itself, sends whatever starts with "api" to api(), and
 * leaves the rest to the static files. api() walks the added routes and then the built-in ones,
 * and the first pattern that fits decides the outcome, be it a handler or an error. The handlers
 * are made with new and handed to the Poco server, which deletes them after the request.
 */
#include "Router.h"

#include <Poco/Net/HTTPServerRequest.h>

#include "../model/DeviceId.h"
#include "DevicesHandler.h"
#include "ErrorHandler.h"
#include "EventsHandler.h"
#include "HealthHandler.h"
#include "JobsHandler.h"
#include "MetricsHandler.h"
#include "PowerHandler.h"
#include "StaticHandler.h"
#include "WhoamiHandler.h"
#include "pdulink.h"

namespace pdulinkd {

namespace {

bool allows(const std::string& methods, const std::string& method)
{
    // Compares whole names between the ", " separators, so a part of a name does not match. For
    // "GET, DELETE" the names start at 0 and 5; after the last one, at passes the end and the loop
    // stops.
    std::size_t at = 0;
    while (at < methods.size()) {
        std::size_t end = methods.find(", ", at);
        if (end == std::string::npos) end = methods.size();
        if (methods.compare(at, end - at, method) == 0) return true;
        at = end + 2;
    }
    return false;
}

}  // namespace

void CRouter::add(std::vector<std::string> pattern, std::string methods, Factory factory)
{
    // No lock guards the list, and push_back may move its entries, so routes must be added before
    // request threads walk it.
    m_extra.push_back({std::move(pattern), std::move(methods), std::move(factory)});
}

void CRouter::addBuiltIn()
{
    using V = CDevicesHandler::EView;
    SApiContext& c = m_context;
    // Builds a factory for one view of CDevicesHandler. The view is captured by value because v
    // ends with this call; c refers to the context behind m_context, which must outlive the
    // router.
    auto view = [&c](V v) {
        return [&c, v](const SRoute& r) { return new CDevicesHandler(c, v, r); };
    };
    const std::string dev = "*";
    m_builtIn = {
        {{"api", "v1", "devices"}, "GET", view(V::list)},
        {{"api", "v1", "devices", dev}, "GET", view(V::device)},
        {{"api", "v1", "devices", dev, "outlets"}, "GET", view(V::outlets)},
        {{"api", "v1", "devices", dev, "telemetry"}, "GET", view(V::telemetry)},
        {{"api", "v1", "devices", dev, "warnings"}, "GET", view(V::warnings)},
        {{"api", "v1", "devices", dev, "history"}, "GET", view(V::history)},
        {{"api", "v1", "devices", dev, "outlets", "*", "power"}, "POST",
         [&c](const SRoute& r) { return new CPowerHandler(c, r, false); }},
        {{"api", "v1", "devices", dev, "power"}, "POST",
         [&c](const SRoute& r) { return new CPowerHandler(c, r, true); }},
        {{"api", "v1", "jobs"}, "GET", [&c](const SRoute& r) { return new CJobsHandler(c, r); }},
        {{"api", "v1", "jobs", "*"}, "GET, DELETE",
         [&c](const SRoute& r) { return new CJobsHandler(c, r); }},
        {{"api", "v1", "audit"}, "GET", [&c](const SRoute& r) { return new CAuditHandler(c, r); }},
        {{"api", "v1", "events"}, "GET", [&c](const SRoute&) { return new CEventsHandler(c); }},
        {{"api", "v1", "whoami"}, "GET", [&c](const SRoute&) { return new CWhoamiHandler(c); }},
    };
}

Poco::Net::HTTPRequestHandler* CRouter::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request)
{
    SRoute route = SRoute::parse(request.getURI());
    const std::string& method = request.getMethod();
    const auto& s = route.segments;
    bool get = method == "GET" || method == "HEAD";
    // Exactly one segment is required, so "/metrics/x" goes on to the static files, while a web
    // root file named "metrics" is hidden by this branch.
    if (s.size() == 1 && (s[0] == "healthz" || s[0] == "readyz" || s[0] == "metrics")) {
        if (!get) return new CErrorHandler(405, "method_not_allowed", "use GET", "GET");
        if (s[0] == "metrics") return new CMetricsHandler(m_context);
        return new CHealthHandler(s[0] == "readyz", m_context.ready, m_context.connections);
    }
    if (!s.empty() && s[0] == "api") return api(route, method);
    if (!get) return new CErrorHandler(405, "method_not_allowed", "use GET", "GET, HEAD");
    return new CStaticHandler(m_context.webRoot, m_context.chartJs, route);
}

Poco::Net::HTTPRequestHandler* CRouter::api(const SRoute& route, const std::string& method)
{
    // Checked before matching, since a segment that failed to decode can't be compared or passed
    // on as an identifier. Static paths need no such check here, as bad encoding also clears
    // fileSafe.
    if (!route.decoded)
        return new CErrorHandler(400, "bad_request", "the path's percent-encoding is not valid");
    for (const auto* list : {&m_extra, &m_builtIn}) {
        for (const SEntry& e : *list) {
            if (!route.matches(e.pattern)) continue;
            // A fitting pattern with the wrong method ends the search. Methods of one path must
            // therefore share an entry, as "GET, DELETE" does for a job, and an added route with a
            // built-in's pattern replaces it for every method.
            if (!allows(e.methods, method))
                return new CErrorHandler(405, "method_not_allowed", "use " + e.methods, e.methods);
            // Each segment under a "*" is held to the device identifier rule, job ids and outlet
            // segments included, before the factory sees the route. Literal segments have already
            // matched and count as PDU_OK.
            for (std::size_t i = 0; i < e.pattern.size(); ++i) {
                int rule = e.pattern[i] == "*" ? checkDeviceId(route.segments[i]) : PDU_OK;
                if (rule != PDU_OK) return new CErrorHandler(400, "bad_id", pdu_strerror(rule));
            }
            return e.factory(route);
        }
    }
    return new CErrorHandler(404, "not_found", "no such API path");
}

}  // namespace pdulinkd
