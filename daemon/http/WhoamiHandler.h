#ifndef PDULINKD_WHOAMI_HANDLER_H
#define PDULINKD_WHOAMI_HANDLER_H

#include <Poco/Net/HTTPRequestHandler.h>

#include "ApiContext.h"

namespace pdulinkd {

// GET /api/v1/whoami (any valid token): {"name","role"} of the token, so a client shows what
// it may do without trying it. Never the token nor its hash.
class CWhoamiHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit CWhoamiHandler(SApiContext& context) : m_context(context) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    SApiContext& m_context;
};

}  // namespace pdulinkd

#endif
