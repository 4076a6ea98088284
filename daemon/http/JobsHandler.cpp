#include "JobsHandler.h"

#include <cstdlib>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "../model/Audit.h"
#include "../model/JobRunner.h"
#include "HttpReply.h"
#include "RequestGuard.h"

namespace pdulinkd {

void CJobsHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                 Poco::Net::HTTPServerResponse& response)
{
    if (!CRequestGuard::authorize(request, response, m_context.tokens, ERole::operator_)) return;
    const std::string& id = m_route.segments[3];
    auto job = request.getMethod() == "DELETE" ? m_context.jobs.cancel(id) : m_context.jobs.get(id);
    if (!job) return CHttpReply::error(response, 404, "not_found", "no job " + id);
    CHttpReply::json(response, 200, job->toJson());
}

void CAuditHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                  Poco::Net::HTTPServerResponse& response)
{
    if (!CRequestGuard::authorize(request, response, m_context.tokens, ERole::admin)) return;
    long limit = 0;
    if (!readLimit(m_route, response, limit)) return;
    CHttpReply::json(response, 200, m_context.audit.toJson(static_cast<std::size_t>(limit)));
}

bool CAuditHandler::readLimit(const SRoute& route, Poco::Net::HTTPServerResponse& response,
                              long& limit)
{
    limit = 100;
    auto it = route.query.find("limit");
    if (it != route.query.end()) {
        char* end = nullptr;
        limit = std::strtol(it->second.c_str(), &end, 10);
        if (it->second.empty() || *end != '\0' || limit < 1 || limit > 10000) {
            CHttpReply::error(response, 400, "bad_request", "limit must be 1 to 10000");
            return false;
        }
    }
    return true;
}

}  // namespace pdulinkd
