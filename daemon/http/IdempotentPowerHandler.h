#ifndef PDULINKD_IDEMPOTENT_POWER_HANDLER_H
#define PDULINKD_IDEMPOTENT_POWER_HANDLER_H

#include <Poco/Net/HTTPRequestHandler.h>

#include "ApiContext.h"
#include "Route.h"

namespace pdulinkd {

class CRouter;
class IIdempotencyKeys;

// The power requests with Idempotency-Key: the first request with a key runs the daemon's own
// power handler and its answer is kept for IIdempotencyKeys::window; a retry with the same key
// (same token, same path) gets that answer again, marked "Idempotent-Replayed: true", and
// switches nothing. Only answers below 500 are kept: after an offline or a timeout a retry
// runs anew. Without the header the power handler runs as it would alone. The keys are one
// node's state database alone, a cluster's bucket across nodes.
class CIdempotentPowerHandler : public Poco::Net::HTTPRequestHandler {
public:
    static constexpr std::size_t nMaxKey = 255;

    CIdempotentPowerHandler(SApiContext& api, SRoute route, bool bulk, IIdempotencyKeys& keys)
        : m_api(api), m_route(std::move(route)), m_bBulk(bulk), m_keys(keys)
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
    // Puts this handler in front of the daemon's own for both power paths.
    static void route(CRouter& router, SApiContext& api, IIdempotencyKeys& keys);

private:
    void runOnce(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                 const std::string& scope, const std::string& key);

    SApiContext& m_api;
    SRoute m_route;
    bool m_bBulk;
    IIdempotencyKeys& m_keys;
};

}  // namespace pdulinkd

#endif
