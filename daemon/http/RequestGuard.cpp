/*
 * Checks a request's bearer token, role and JSON body before a handler acts on it. authorize()
 * finds the identity behind the token and compares roles; the first jsonObject() reads the body
 * from the connection and leaves the judgement to the second, which works on a plain string. When
 * a check on the request fails, the response has already been sent, so a handler that gets nullopt
 * must return without writing.
 */
#include "RequestGuard.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "../model/JsonText.h"
#include "../model/TokenTable.h"
#include "HttpReply.h"

namespace pdulinkd {

std::optional<SIdentity> CRequestGuard::authorize(Poco::Net::HTTPServerRequest& request,
                                                  Poco::Net::HTTPServerResponse& response,
                                                  const CTokenTable& tokens, ERole least)
{
    const std::string& header = request.get("Authorization", "");
    std::optional<SIdentity> who = tokens.authenticate(bearerToken(request));
    if (!who) {
        response.set("WWW-Authenticate", "Bearer realm=\"pdulinkd\"");
        CHttpReply::error(response, 401, "unauthorized",
                          header.empty() ? "an Authorization: Bearer token is required"
                                         : "the token is not valid");
        return std::nullopt;
    }
    // Roles are compared as numbers, so ERole has to list them from least to most powerful; a new
    // role in the wrong place would change who may do what.
    if (static_cast<int>(who->role) < static_cast<int>(least)) {
        CHttpReply::error(response, 403, "forbidden",
                          std::string("this needs a token with the role ") + roleName(least));
        return std::nullopt;
    }
    return who;
}

std::string CRequestGuard::bearerToken(const Poco::Net::HTTPServerRequest& request)
{
    const std::string& header = request.get("Authorization", "");
    const std::string scheme = "Bearer ";
    // The scheme must match exactly, with one space, and at least one character must follow:
    // "Bearer " alone and "bearer abc" both give "".
    if (header.size() <= scheme.size() || header.compare(0, scheme.size(), scheme) != 0) return "";
    return header.substr(scheme.size());
}

std::optional<Json::Value> CRequestGuard::jsonObject(Poco::Net::HTTPServerRequest& request,
                                                     Poco::Net::HTTPServerResponse& response,
                                                     const std::vector<std::string>& allowed)
{
    // A declared length over the limit is refused before anything is read. A body sent without a
    // length gets past this and is held by the loop below.
    if (request.hasContentLength() && request.getContentLength64() > static_cast<Poco::Int64>(nMaxBody)) {
        CHttpReply::error(response, 413, "too_large", "the body is over 64 KiB");
        return std::nullopt;
    }
    std::string body;
    std::istream& in = request.stream();
    char buffer[4096];
    // Stops once the limit is passed, so at most 65536 + 4096 = 69632 bytes are held, however much
    // the client sends. The excess is kept on purpose: it lets the size check in the other
    // overload see that the body was too long.
    while (in && body.size() <= nMaxBody) {
        in.read(buffer, sizeof buffer);
        // The last read usually falls short and puts the stream in a failed state, but its
        // gcount() bytes still belong to the body.
        body.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    SModelError refusal;
    auto value = jsonObject(body, allowed, refusal);
    // The status follows from the refusal's code: too_large gives 413, bad_request 400.
    if (!value) CHttpReply::error(response, refusal);
    return value;
}

std::optional<Json::Value> CRequestGuard::jsonObject(const std::string& body,
                                                     const std::vector<std::string>& allowed,
                                                     SModelError& refusal)
{
    if (body.size() > nMaxBody) {
        refusal = {"too_large", "the body is over 64 KiB"};
        return std::nullopt;
    }
    std::string error;
    auto value = parseJson(body, error);
    if (!value) {
        refusal = {"bad_request", "the body is not valid JSON: " + error};
        return std::nullopt;
    }
    // Text such as [1] is valid JSON but has no members, and getMemberNames() below needs an
    // object.
    if (!value->isObject()) {
        refusal = {"bad_request", "the body must be a JSON object"};
        return std::nullopt;
    }
    // Unknown names are refused rather than ignored, so a misspelt "delay" for "delay_s" cannot
    // switch an outlet at once. Missing members are not noticed here: {} passes, and the caller
    // must check what it requires.
    for (const std::string& name : value->getMemberNames()) {
        bool known = false;
        for (const auto& a : allowed) known = known || a == name;
        if (!known) {
            refusal = {"bad_request", "unknown member \"" + name + "\""};
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace pdulinkd
