/*
 * Lets a client repeat a power request without switching twice. handleRequest() checks the caller
 * and the key, then runOnce() asks the key store whose turn it is: a first request goes through
 * CPowerHandler into a captured response, a repeat is answered from the stored text. Each first
 * run ends by either finishing or forgetting its key, according to the status. stored() and
 * replayStored() must agree on the JSON members they write and read.
 */
#include "IdempotentPowerHandler.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "../model/IdempotencyKeys.h"
#include "../model/JsonText.h"
#include "CapturedResponse.h"
#include "HttpReply.h"
#include "PowerHandler.h"
#include "RequestGuard.h"
#include "Router.h"

namespace pdulinkd {

namespace {
// Accepts 0x21 to 0x7e, so a space is refused as well: "ab-c" passes, "ab c" does not.
bool printable(const std::string& key)
{
    if (key.empty() || key.size() > CIdempotentPowerHandler::nMaxKey) return false;
    for (unsigned char c : key)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

// Packs the body and the Location header into one text, since a kept answer has room for a status
// and a text; a 202 needs its Location again on replay.
std::string stored(const CCapturedResponse& captured)
{
    Json::Value v(Json::objectValue);
    v["location"] = captured.get("Location", "");
    v["body"] = captured.body();
    return compactJson(v);
}

void replayStored(Poco::Net::HTTPServerResponse& response, int status, const std::string& text)
{
    std::string error;
    // Text that does not parse becomes an empty object, so the client then gets the kept status
    // with an empty body.
    Json::Value v = parseJson(text, error).value_or(Json::Value(Json::objectValue));
    const std::string body = v["body"].asString();
    response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
    response.setContentType("application/json");
    response.set("Cache-Control", "no-store");
    response.set("Idempotent-Replayed", "true");
    if (!v["location"].asString().empty()) response.set("Location", v["location"].asString());
    response.sendBuffer(body.data(), body.size());
}
}  // namespace

void CIdempotentPowerHandler::route(CRouter& router, SApiContext& api, IIdempotencyKeys& keys)
{
    // The lambdas hold api and keys by reference, so both must outlive the router's use of them.
    router.add({"api", "v1", "devices", "*", "outlets", "*", "power"}, "POST",
               [&api, &keys](const SRoute& r) {
                   return new CIdempotentPowerHandler(api, r, false, keys);
               });
    router.add({"api", "v1", "devices", "*", "power"}, "POST", [&api, &keys](const SRoute& r) {
        return new CIdempotentPowerHandler(api, r, true, keys);
    });
}

void CIdempotentPowerHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response)
{
    if (!request.has("Idempotency-Key"))
        return CPowerHandler(m_api, m_route, m_bBulk).handleRequest(request, response);
    // Authorized here although CPowerHandler does it again: a replay never reaches that handler,
    // and the caller's name is part of the scope.
    auto who = CRequestGuard::authorize(request, response, m_api.tokens, ERole::operator_);
    if (!who) return;
    const std::string key = request.get("Idempotency-Key");
    if (!printable(key))
        return CHttpReply::error(response, 400, "bad_request",
                                 "Idempotency-Key is 1 to 255 printable characters");
    std::string path;
    for (const std::string& s : m_route.segments) path += "/" + s;
    // The scope reads like "NAME POST /api/v1/devices/ID/power", so the same key from another
    // caller or for another path is a different entry.
    runOnce(request, response, who->name + " POST " + path, key);
}

void CIdempotentPowerHandler::runOnce(Poco::Net::HTTPServerRequest& request,
                                      Poco::Net::HTTPServerResponse& response,
                                      const std::string& scope, const std::string& key)
{
    IIdempotencyKeys::SAnswer answer;
    switch (m_keys.begin(scope, key, answer, IIdempotencyKeys::retryWait)) {
    case IIdempotencyKeys::ETurn::replay:
        return replayStored(response, answer.status, answer.body);
    case IIdempotencyKeys::ETurn::busy:
        return CHttpReply::error(response, 409, "in_progress",
                                 "a request with this Idempotency-Key is still under way");
    case IIdempotencyKeys::ETurn::first: break;
    }
    // The answer is captured instead of sent, so that it can be stored before the client sees it.
    CCapturedResponse captured;
    CPowerHandler(m_api, m_route, m_bBulk).handleRequest(request, captured);
    int status = static_cast<int>(captured.getStatus());
    // A 202 or a 400 is kept, a 503 or 504 is not. As a 400 is replayed too, a corrected body
    // needs a new key.
    if (status < 500)
        m_keys.finish(scope, key, {status, stored(captured)});
    else
        m_keys.forget(scope, key);
    // Sent last, so a client that retries on seeing this answer finds the key already settled.
    captured.replay(response);
}

}  // namespace pdulinkd
