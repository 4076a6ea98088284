/*
 * Turns JSON values and error codes into complete HTTP responses. The error and timeout forms
 * build an error object and hand it to json(), which writes the headers and body; statusOf() gives
 * the status where the caller passes none.
 */
#include "HttpReply.h"

#include <map>

#include <Poco/Net/HTTPServerResponse.h>

#include "../model/JsonText.h"
#include "../model/ModelError.h"

namespace pdulinkd {

void CHttpReply::json(Poco::Net::HTTPServerResponse& response, int status, const Json::Value& body)
{
    std::string text = compactJson(body);
    text += '\n';
    // Status and headers come before sendBuffer, which sends the header together with the body; a
    // header set later would not reach the client.
    response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.setContentType("application/json");
    response.set("Cache-Control", "no-store");
    response.sendBuffer(text.data(), text.size());
}

void CHttpReply::error(Poco::Net::HTTPServerResponse& response, int status,
                       const std::string& code, const std::string& message)
{
    Json::Value body(Json::objectValue);
    body["error"]["code"] = code;
    body["error"]["message"] = message;
    json(response, status, body);
}

void CHttpReply::timeout(Poco::Net::HTTPServerResponse& response, const std::string& message,
                         bool sent)
{
    Json::Value body(Json::objectValue);
    body["error"]["code"] = "timeout";
    body["error"]["message"] = message;
    body["error"]["sent"] = sent;
    json(response, statusOf("timeout"), body);
}

void CHttpReply::error(Poco::Net::HTTPServerResponse& response, const SModelError& e)
{
    error(response, statusOf(e.code), e.code, e.message);
}

int CHttpReply::statusOf(const std::string& code)
{
    // Built on the first call and only read afterwards, so handler threads share it without a
    // lock.
    static const std::map<std::string, int> statuses = {
        {"bad_request", 400}, {"bad_id", 400},         {"unauthorized", 401},
        {"forbidden", 403},   {"not_found", 404},      {"method_not_allowed", 405},
        {"protected", 409},   {"too_large", 413},      {"busy", 429},
        {"error", 500},       {"offline", 503},        {"unavailable", 503},
        {"timeout", 504},
    };
    auto it = statuses.find(code);
    // A code outside the table counts as a server error: "busy" gives 429, but "in_progress" would
    // give 500, so its sender passes 409 itself.
    return it == statuses.end() ? 500 : it->second;
}

}  // namespace pdulinkd
