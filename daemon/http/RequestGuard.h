#ifndef PDULINKD_REQUEST_GUARD_H
#define PDULINKD_REQUEST_GUARD_H

#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "../model/ModelError.h"
#include "../model/Role.h"

namespace Poco::Net {
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Poco::Net

namespace pdulinkd {

class CTokenTable;

// The checks every API request passes before it reaches the model. Each answers the
// request itself (401, 403, 400, 413) and returns nothing when the request may not go on.
class CRequestGuard {
public:
    static constexpr std::size_t nMaxBody = 64 * 1024;

    // The caller, when its bearer token is known and its role reaches `least`.
    static std::optional<SIdentity> authorize(Poco::Net::HTTPServerRequest& request,
                                              Poco::Net::HTTPServerResponse& response,
                                              const CTokenTable& tokens, ERole least);
    // The token of an "Authorization: Bearer TOKEN" header; "" without one.
    static std::string bearerToken(const Poco::Net::HTTPServerRequest& request);
    // The body: one JSON object of at most 64 KiB whose members are all in `allowed`.
    static std::optional<Json::Value> jsonObject(Poco::Net::HTTPServerRequest& request,
                                                 Poco::Net::HTTPServerResponse& response,
                                                 const std::vector<std::string>& allowed);
    // The same check of a body already read; on nullopt `refusal` holds the answer's code
    // (too_large or bad_request) and message.
    static std::optional<Json::Value> jsonObject(const std::string& body,
                                                 const std::vector<std::string>& allowed,
                                                 SModelError& refusal);
};

}  // namespace pdulinkd

#endif
