#include "DevicesHandler.h"

#include <cstdlib>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "../model/Clock.h"
#include "../model/DeviceCache.h"
#include "../model/DeviceCommands.h"
#include "../model/DeviceDirectory.h"
#include "../model/OutletNames.h"
#include "../model/ModelError.h"
#include "HttpReply.h"
#include "RequestGuard.h"

namespace pdulinkd {

namespace {

Json::Value summaryJson(const SDeviceSummary& s)
{
    Json::Value v(Json::objectValue);
    v["id"] = s.id;
    v["online"] = s.online;
    v["ip"] = s.ip;
    v["type"] = s.type;
    v["device"] = s.device;
    v["since"] = s.since;
    v["last_seen"] = s.lastSeen;
    if (!s.node.empty()) v["node"] = s.node;
    return v;
}

}  // namespace

void CDevicesHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                    Poco::Net::HTTPServerResponse& response)
{
    if (!CRequestGuard::authorize(request, response, m_context.tokens, ERole::viewer)) return;
    if (m_view == EView::list) return list(response);
    const std::string& id = m_route.segments[3];
    if (m_view == EView::telemetry) return telemetry(response, id);
    if (m_view == EView::history) {
        double since = 0;
        if (!number(response, "since", 0, since)) return;
        auto history = m_context.cache.history(id, since, nowUnix());
        if (!history) return CHttpReply::error(response, 404, "not_found", "no device " + id);
        return CHttpReply::json(response, 200, *history);
    }
    auto view = m_context.cache.get(id);
    if (!view) return device(response, id);
    if (m_view == EView::outlets) return CHttpReply::json(response, 200, outlets(id, view->io8));
    if (m_view == EView::warnings) {
        Json::Value list(Json::arrayValue);
        for (const SWarning& w : view->warnings) {
            Json::Value item(Json::objectValue);
            item["time"] = w.time;
            item["type"] = w.type;
            item["text"] = w.text;
            list.append(item);
        }
        Json::Value body(Json::objectValue);
        body["warnings"] = list;
        return CHttpReply::json(response, 200, body);
    }
    device(response, id);
}

void CDevicesHandler::list(Poco::Net::HTTPServerResponse& response)
{
    Json::Value devices(Json::arrayValue);
    for (const SDeviceSummary& s : m_context.directory.list()) devices.append(summaryJson(s));
    Json::Value body(Json::objectValue);
    body["devices"] = devices;
    CHttpReply::json(response, 200, body);
}

void CDevicesHandler::device(Poco::Net::HTTPServerResponse& response, const std::string& id)
{
    auto view = m_context.cache.get(id);
    if (!view) {
        // Another node may hold it: the directory knows its summary, not its details.
        auto remote = m_context.directory.find(id);
        if (!remote) return CHttpReply::error(response, 404, "not_found", "no device " + id);
        return CHttpReply::json(response, 200, summaryJson(*remote));
    }
    Json::Value body = summaryJson(view->summary);
    body["outlets"] = outlets(id, view->io8);
    body["total"] = view->total;
    body["telemetry"] = view->telemetry ? view->telemetry->toJson() : Json::Value();
    CHttpReply::json(response, 200, body);
}

Json::Value CDevicesHandler::outlets(const std::string& id, int io8) const
{
    Json::Value list(Json::arrayValue);
    for (int n = 1; n <= 8; ++n) {
        COutletNames::SOutlet o = m_context.outlets.get(id, n);
        Json::Value item(Json::objectValue);
        item["outlet"] = n;
        item["name"] = o.name;
        item["state"] = io8 < 0 ? "unknown" : (io8 >> (n - 1)) & 1 ? "on" : "off";
        item["protected"] = o.protect;
        list.append(item);
    }
    return list;
}

void CDevicesHandler::telemetry(Poco::Net::HTTPServerResponse& response, const std::string& id)
{
    double maxAge = 0;
    if (!number(response, "max_age_s", m_context.defaultMaxAgeS, maxAge)) return;
    auto view = m_context.cache.get(id);
    if (!view) return CHttpReply::error(response, 404, "not_found", "no device " + id);
    double now = nowUnix();
    if (view->telemetry && now - view->telemetry->time < maxAge)
        return CHttpReply::json(response, 200, view->telemetry->toJson());
    if (!view->summary.online)
        return CHttpReply::error(response, 503, "offline", "device " + id + " is offline");
    const SDeadline deadline = SDeadline::in(budget::kQueueS);
    SCommandResult sent = runAndWait(
        [&](IDeviceCommands::Done done) {
            m_context.commands.requestTelemetry(id, deadline, std::move(done));
        },
        deadline);
    if (sent.kind == SCommandResult::EKind::timeout)
        return CHttpReply::timeout(response, sent.message, sent.sent);
    if (!sent.ok()) return CHttpReply::error(response, SModelError{resultName(sent.kind), sent.message});
    // A fresh report is awaited as long as the library awaits one it asked for itself.
    auto report = m_context.cache.awaitTelemetry(id, now, budget::kLibraryReplyS);
    if (!report) return CHttpReply::timeout(response, "the device sent no report within 3 s", true);
    CHttpReply::json(response, 200, report->toJson());
}

bool CDevicesHandler::number(Poco::Net::HTTPServerResponse& response, const char* name,
                             double fallback, double& value) const
{
    auto it = m_route.query.find(name);
    if (it == m_route.query.end()) {
        value = fallback;
        return true;
    }
    char* end = nullptr;
    value = std::strtod(it->second.c_str(), &end);
    if (it->second.empty() || *end != '\0' || !(value >= 0) || value > 1e12) {
        CHttpReply::error(response, 400, "bad_request",
                          std::string(name) + " must be a number of seconds, 0 or more");
        return false;
    }
    return true;
}

}  // namespace pdulinkd
