#include "DevicesHandler.h"

#include <cstdlib>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "../model/Audit.h"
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

// The longest a fresh report is waited for after it was asked for.
constexpr double dFreshWaitS = 3;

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

// The last confirmed switch of an outlet: {"state","time","by"} and "job" when a job's step.
Json::Value commandedJson(const SCommandedOutlet& c)
{
    Json::Value v(Json::objectValue);
    v["state"] = c.state;
    v["time"] = c.time;
    v["by"] = c.by;
    if (!c.job.empty()) v["job"] = c.job;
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
    auto commanded = m_context.audit.commanded(id);
    Json::Value list(Json::arrayValue);
    for (int n = 1; n <= 8; ++n) {
        COutletNames::SOutlet o = m_context.outlets.get(id, n);
        Json::Value item(Json::objectValue);
        item["outlet"] = n;
        item["name"] = o.name;
        item["state"] = io8 < 0 ? "unknown" : (io8 >> (n - 1)) & 1 ? "on" : "off";
        item["protected"] = o.protect;
        if (commanded && !(*commanded)[n - 1].state.empty())
            item["commanded"] = commandedJson((*commanded)[n - 1]);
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
    SCommandResult sent = runAndWait(
        [&](IDeviceCommands::Done done) { m_context.commands.requestTelemetry(id, std::move(done)); },
        dFreshWaitS + 7);
    if (!sent.ok()) return CHttpReply::error(response, SModelError{resultName(sent.kind), sent.message});
    auto report = m_context.cache.awaitTelemetry(id, now, dFreshWaitS);
    if (!report)
        return CHttpReply::error(response, 504, "timeout", "the device sent no report within 3 s");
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
