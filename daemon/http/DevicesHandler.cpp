#include "DevicesHandler.h"

#include <algorithm>
#include <cmath>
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

// How old something the daemon knows is, to the millisecond.
double ageS(double time, double now)
{
    return std::round(std::max(0.0, now - time) * 1000) / 1000;
}

const char* stateName(int io8, int outlet)
{
    return (io8 >> (outlet - 1)) & 1 ? "on" : "off";
}

// A report as the API gives it: with its age, so a reader never takes an old one for current.
Json::Value telemetryJson(const STelemetry& report, double now)
{
    Json::Value v = report.toJson();
    v["age_s"] = ageS(report.time, now);
    return v;
}

// age_s: since the daemon last heard from the device.
Json::Value summaryJson(const SDeviceSummary& s, double now)
{
    Json::Value v(Json::objectValue);
    v["id"] = s.id;
    v["online"] = s.online;
    v["ip"] = s.ip;
    v["type"] = s.type;
    v["device"] = s.device;
    v["since"] = s.since;
    v["last_seen"] = s.lastSeen;
    v["age_s"] = ageS(s.lastSeen, now);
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
    if (m_view == EView::outlets) return CHttpReply::json(response, 200, outlets(id, *view));
    if (m_view == EView::warnings) {
        Json::Value list(Json::arrayValue);
        for (const SWarning& w : view->warnings) list.append(w.toJson());
        Json::Value body(Json::objectValue);
        body["warnings"] = list;
        return CHttpReply::json(response, 200, body);
    }
    device(response, id);
}

void CDevicesHandler::list(Poco::Net::HTTPServerResponse& response)
{
    Json::Value devices(Json::arrayValue);
    double now = nowUnix();
    for (const SDeviceSummary& s : m_context.directory.list()) devices.append(summaryJson(s, now));
    Json::Value body(Json::objectValue);
    body["devices"] = devices;
    CHttpReply::json(response, 200, body);
}

void CDevicesHandler::device(Poco::Net::HTTPServerResponse& response, const std::string& id)
{
    auto view = m_context.cache.get(id);
    double now = nowUnix();
    if (!view) {
        // Another node may hold it: the directory knows its summary, not its details.
        auto remote = m_context.directory.find(id);
        if (!remote) return CHttpReply::error(response, 404, "not_found", "no device " + id);
        return CHttpReply::json(response, 200, summaryJson(*remote, now));
    }
    Json::Value body = summaryJson(view->summary, now);
    body["outlets"] = outlets(id, *view);
    body["total"] = view->total;
    body["telemetry"] = view->telemetry ? telemetryJson(*view->telemetry, now) : Json::Value();
    CHttpReply::json(response, 200, body);
}

// An outlet's state is known only while its device is online and has reported it; otherwise
// it is "unknown", with what the device last reported and when, if it ever did.
Json::Value CDevicesHandler::outlets(const std::string& id, const SDeviceView& view) const
{
    bool known = view.summary.online && view.io8 >= 0;
    auto commanded = m_context.audit.commanded(id);
    Json::Value list(Json::arrayValue);
    for (int n = 1; n <= 8; ++n) {
        COutletNames::SOutlet o = m_context.outlets.get(id, n);
        Json::Value item(Json::objectValue);
        item["outlet"] = n;
        item["name"] = o.name;
        item["state"] = known ? stateName(view.io8, n) : "unknown";
        if (!known && view.lastKnownIo8 >= 0) {
            item["last_known"]["state"] = stateName(view.lastKnownIo8, n);
            item["last_known"]["time"] = view.lastKnownTime;
        }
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
    // An offline device's last report is history (GET .../history, or the device's own
    // answer, with its age), never an answer to "how is it now".
    if (!view->summary.online) {
        std::string message = "device " + id + " is offline";
        if (view->telemetry)
            message += "; its last report is " +
                       std::to_string(std::lround(now - view->telemetry->time)) + " s old";
        return CHttpReply::error(response, 503, "offline", message);
    }
    if (view->telemetry && now - view->telemetry->time < maxAge)
        return CHttpReply::json(response, 200, telemetryJson(*view->telemetry, now));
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
    CHttpReply::json(response, 200, telemetryJson(*report, nowUnix()));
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
