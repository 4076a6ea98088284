/*
 * Turns a power request's path and JSON body into an SPowerRequest, passes it to the power control
 * and reports the outcome. handleRequest() checks the caller, the outlet number and the body's
 * member names before read() checks the values; whichever check fails sends the answer, and
 * nothing is switched. Outlets travel as a bit mask, outlet 1 in bit 0, for the single and the
 * bulk form alike.
 */
#include "PowerHandler.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "HttpReply.h"
#include "RequestGuard.h"

namespace pdulinkd {

namespace {

constexpr double dMaxDelayS = 86400;

// An absent member is fine and leaves value at the default it came with; false means present but
// not a number from 0 to max.
bool seconds(const Json::Value& body, const char* name, double max, double& value)
{
    if (!body.isMember(name)) return true;
    const Json::Value& v = body[name];
    // Booleans are ruled out by name, so that true cannot pass as 1 second.
    if (!v.isNumeric() || v.isBool()) return false;
    value = v.asDouble();
    return value >= 0 && value <= max;
}

// The reverse of readOutlets(): mask 0x05 gives [1, 3].
Json::Value outletList(int mask)
{
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < 8; ++i)
        if (mask & (1 << i)) list.append(i + 1);
    return list;
}

}  // namespace

void CPowerHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                  Poco::Net::HTTPServerResponse& response)
{
    auto who = CRequestGuard::authorize(request, response, m_context.tokens, ERole::operator_);
    if (!who) return;
    if (!m_bBulk) {
        const std::string& n = m_route.segments[5];
        // One character from 1 to 8 is all that passes, so std::stoi on this segment further down
        // cannot throw or leave the mask's range.
        if (n.size() != 1 || n[0] < '1' || n[0] > '8')
            return CHttpReply::error(response, 404, "not_found", "outlets are numbered 1 to 8");
    }
    std::vector<std::string> allowed = {"state", "delay_s", "cycle_delay_s", "force"};
    // For a single outlet "outlets" stays an unknown member and is refused with 400, as the path
    // already names the outlet.
    if (m_bBulk) allowed.push_back("outlets");
    auto body = CRequestGuard::jsonObject(request, response, allowed);
    if (!body) return;
    auto power = read(*body, response);
    if (!power) return;
    // read() knows nothing of the caller, so the identity must be added before apply().
    power->who = *who;
    SPowerOutcome outcome = m_context.power.apply(*power);
    // Taken out before the general error, whose body would lack the "sent" flag.
    if (outcome.error.code == "timeout")
        return CHttpReply::timeout(response, outcome.error.message, outcome.sent);
    if (!outcome.error.ok()) return CHttpReply::error(response, outcome.error);
    Json::Value answer(Json::objectValue);
    // The list comes from the mask, so a request for [3, 1, 3] is answered with [1, 3].
    if (m_bBulk)
        answer["outlets"] = outletList(power->mask);
    else
        answer["outlet"] = std::stoi(m_route.segments[5]);
    // No job id means the request is complete and gets a 200 with the state asked for; otherwise
    // it is a 202 and Location names the job to follow.
    if (outcome.jobId.empty()) {
        answer["state"] = power->state;
        return CHttpReply::json(response, 200, answer);
    }
    answer["job"] = outcome.jobId;
    answer["state"] = "pending";
    response.set("Location", "/api/v1/jobs/" + outcome.jobId);
    CHttpReply::json(response, 202, answer);
}

std::optional<SPowerRequest> CPowerHandler::read(const Json::Value& body,
                                                 Poco::Net::HTTPServerResponse& response) const
{
    SPowerRequest r;
    r.device = m_route.segments[3];
    // On a const value a missing member reads as null, which is not a string, so an absent state
    // gets the same 400.
    const Json::Value& state = body["state"];
    if (!state.isString() || (state.asString() != "on" && state.asString() != "off" &&
                              state.asString() != "cycle")) {
        CHttpReply::error(response, 400, "bad_request",
                          "\"state\" must be \"on\", \"off\" or \"cycle\"");
        return std::nullopt;
    }
    r.state = state.asString();
    if (!seconds(body, "delay_s", dMaxDelayS, r.delayS) ||
        !seconds(body, "cycle_delay_s", dMaxDelayS, r.cycleDelayS)) {
        CHttpReply::error(response, 400, "bad_request",
                          "\"delay_s\" and \"cycle_delay_s\" must be 0 to 86400 seconds");
        return std::nullopt;
    }
    if (body.isMember("force") && !body["force"].isBool()) {
        CHttpReply::error(response, 400, "bad_request", "\"force\" must be true or false");
        return std::nullopt;
    }
    r.force = body.get("force", false).asBool();
    if (!m_bBulk) {
        // Outlet 1 gives 0x01 and outlet 8 gives 0x80.
        r.mask = 1 << (std::stoi(m_route.segments[5]) - 1);
        return r;
    }
    auto mask = readOutlets(body["outlets"]);
    if (!mask) {
        CHttpReply::error(response, 400, "bad_request",
                          "\"outlets\" must be \"all\" or a list of outlets 1 to 8");
        return std::nullopt;
    }
    r.mask = *mask;
    return r;
}

std::optional<int> CPowerHandler::readOutlets(const Json::Value& value)
{
    if (value.isString()) return value.asString() == "all" ? std::optional<int>(0xff) : std::nullopt;
    // An empty list is refused, so a bulk request cannot go on with a mask of 0.
    if (!value.isArray() || value.empty()) return std::nullopt;
    int mask = 0;
    for (const Json::Value& n : value) {
        // isInt comes first because asInt throws on values such as a list or an object.
        if (!n.isInt() || n.asInt() < 1 || n.asInt() > 8) return std::nullopt;
        // Setting bits makes repeats and order irrelevant: [1, 3, 3] gives 0x05.
        mask |= 1 << (n.asInt() - 1);
    }
    return mask;
}

}  // namespace pdulinkd
