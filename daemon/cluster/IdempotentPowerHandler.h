#ifndef PDULINKD_CLUSTER_IDEMPOTENTPOWERHANDLER_H
#define PDULINKD_CLUSTER_IDEMPOTENTPOWERHANDLER_H

#include <Poco/Net/HTTPRequestHandler.h>

#include "../http/ApiContext.h"
#include "../http/Route.h"

namespace pdulinkd {

class CIdempotencyGuard;

// The power requests with Idempotency-Key: the first request with a key runs the daemon's own
// power handler and its answer is kept for 60 s; a retry with the same key (same token, same
// path) on any node gets that answer again, marked "Idempotent-Replayed: true", and switches
// nothing. Only answers below 500 are kept: after an offline or a timeout a retry runs anew.
// Without the header the daemon's handler runs as it would alone.
class CIdempotentPowerHandler : public Poco::Net::HTTPRequestHandler {
public:
    static constexpr std::size_t kMaxKey = 255;

    CIdempotentPowerHandler(SApiContext& api, SRoute route, bool bulk, CIdempotencyGuard& guard)
        : m_api(api), m_route(std::move(route)), m_bBulk(bulk), m_guard(guard)
    {
    }

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    void runOnce(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                 const std::string& scope, const std::string& key);

    SApiContext& m_api;
    SRoute m_route;
    bool m_bBulk;
    CIdempotencyGuard& m_guard;
};

}  // namespace pdulinkd

#endif
