#ifndef PDULINKD_JOBS_HANDLER_H
#define PDULINKD_JOBS_HANDLER_H

#include <Poco/Net/HTTPRequestHandler.h>

#include "ApiContext.h"
#include "Route.h"

namespace pdulinkd {

// GET /api/v1/jobs?state=&device=&limit=&after= (newest first, a page at a time: JobQuery.h),
// GET /api/v1/jobs/{job} (its steps and state) and DELETE (cancel what has not run, in the
// audit with who asked). Operator and above.
class CJobsHandler : public Poco::Net::HTTPRequestHandler {
public:
    CJobsHandler(SApiContext& context, SRoute route) : m_context(context), m_route(std::move(route)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    void list(Poco::Net::HTTPServerResponse& response);
    void cancel(Poco::Net::HTTPServerResponse& response, const std::string& id,
                const std::string& by);

    SApiContext& m_context;
    SRoute m_route;
};

// GET /api/v1/audit?limit=N (admin): the newest records first, 100 unless limit says.
class CAuditHandler : public Poco::Net::HTTPRequestHandler {
public:
    CAuditHandler(SApiContext& context, SRoute route) : m_context(context), m_route(std::move(route)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;
    // The records asked for, 100 unless ?limit says; false once it has answered 400. The
    // cluster's audit reads its limit the same way.
    static bool readLimit(const SRoute& route, Poco::Net::HTTPServerResponse& response,
                          long& limit);

private:
    SApiContext& m_context;
    SRoute m_route;
};

}  // namespace pdulinkd

#endif
