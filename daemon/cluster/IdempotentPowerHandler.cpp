/*
 * Wraps the daemon's power handler so that a request carrying a key runs once and its repeats get
 * the kept answer. The caller is authorized and the key checked before the guard is asked for a
 * turn. On a first turn the power handler writes into a captured response, which is stored or
 * forgotten by its status and only then sent to the client.
 */
#include "IdempotentPowerHandler.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "../http/HttpReply.h"
#include "../http/PowerHandler.h"
#include "../http/RequestGuard.h"
#include "CapturedResponse.h"
#include "IdempotencyGuard.h"

namespace pdulinkd {

namespace {
// The range 0x21 to 0x7e leaves out the space, control characters and non-ASCII bytes, so "a b" is
// refused.
bool printable(const std::string& key)
{
    if (key.empty() || key.size() > CIdempotentPowerHandler::kMaxKey) return false;
    for (unsigned char c : key)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

void replayStored(Poco::Net::HTTPServerResponse& response,
                  const CIdempotencyGuard::Answer& answer)
{
    response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.m_nStatus));
    response.setContentType("application/json");
    response.set("Cache-Control", "no-store");
    response.set("Idempotent-Replayed", "true");
    if (!answer.m_sLocation.empty()) response.set("Location", answer.m_sLocation);
    response.sendBuffer(answer.m_sBody.data(), answer.m_sBody.size());
}
}  // namespace

void CIdempotentPowerHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response)
{
    if (!request.has("Idempotency-Key"))
        return CPowerHandler(m_api, m_route, m_bBulk).handleRequest(request, response);
    // Runs before the key is looked up, so a kept answer is replayed only to a caller who passes
    // the operator check.
    auto who = CRequestGuard::authorize(request, response, m_api.tokens, ERole::operator_);
    if (!who) return;
    const std::string key = request.get("Idempotency-Key");
    if (!printable(key))
        return CHttpReply::error(response, 400, "bad_request",
                                 "Idempotency-Key is 1 to 255 printable characters");
    // Segments "a" and "b" give "/a/b". With the token's name in front, the same key used by
    // another token or on another path is a separate entry.
    std::string path;
    for (const std::string& s : m_route.segments) path += "/" + s;
    runOnce(request, response, who->name + " POST " + path, key);
}

void CIdempotentPowerHandler::runOnce(Poco::Net::HTTPServerRequest& request,
                                      Poco::Net::HTTPServerResponse& response,
                                      const std::string& scope, const std::string& key)
{
    CIdempotencyGuard::Answer answer;
    switch (m_guard.Begin(scope, key, answer)) {
    case CIdempotencyGuard::Turn::Replay:
        return replayStored(response, answer);
    case CIdempotencyGuard::Turn::Busy:
        return CHttpReply::error(response, 409, "in_progress",
                                 "a request with this Idempotency-Key is still under way");
    case CIdempotencyGuard::Turn::First: break;
    }
    CCapturedResponse captured;
    CPowerHandler(m_api, m_route, m_bBulk).handleRequest(request, captured);
    int status = static_cast<int>(captured.getStatus());
    // A 404 is kept and replayed, while a 503 frees the key. Either is settled before the answer
    // is sent, so a client that loses the connection during the send can already retry.
    if (status < 500)
        m_guard.Finish(scope, key, {status, captured.body(), captured.get("Location", "")});
    else
        m_guard.Forget(scope, key);
    captured.replay(response);
}

}  // namespace pdulinkd
