#ifndef PDULINKD_METRICS_HANDLER_H
#define PDULINKD_METRICS_HANDLER_H

#include <Poco/Net/HTTPRequestHandler.h>

#include "ApiContext.h"

namespace pdulinkd {

// GET /metrics: the Prometheus text, from the cache only.
class CMetricsHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit CMetricsHandler(SApiContext& context) : m_context(context) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    SApiContext& m_context;
};

}  // namespace pdulinkd

#endif
