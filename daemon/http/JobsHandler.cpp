/*
 * Serves the job list, single jobs, job cancellation and the audit log. CJobsHandler authorizes
 * once, then picks the action from the number of path segments and the method; CAuditHandler asks
 * for the admin role instead. Both listings read their limit through CAuditHandler::readLimit,
 * which answers a bad value itself, so its callers just return. Jobs and audit records live in the
 * shared context, not in the handlers.
 */
#include "JobsHandler.h"

#include <cstdlib>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "../model/Audit.h"
#include "../model/Clock.h"
#include "../model/DeviceId.h"
#include "../model/JobRunner.h"
#include "HttpReply.h"
#include "RequestGuard.h"
#include "pdulink.h"

namespace pdulinkd {

namespace {

// The job states a filter may name; a misspelt one is refused with 400 rather than giving an empty
// list.
bool jobState(const std::string& text)
{
    for (const char* state : {"pending", "running", "done", "failed", "cancelled"})
        if (text == state) return true;
    return false;
}

}  // namespace

void CJobsHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                 Poco::Net::HTTPServerResponse& response)
{
    auto who = CRequestGuard::authorize(request, response, m_context.tokens, ERole::operator_);
    if (!who) return;
    // Three segments are api, v1 and jobs; a fourth is the job's id. The list must be split off
    // first, as segments[3] does not exist for it.
    if (m_route.segments.size() == 3) return list(response);
    const std::string& id = m_route.segments[3];
    if (request.getMethod() == "DELETE") return cancel(response, id, who->name);
    auto job = m_context.jobs.get(id);
    if (!job) return CHttpReply::error(response, 404, "not_found", "no job " + id);
    CHttpReply::json(response, 200, job->toJson());
}

void CJobsHandler::list(Poco::Net::HTTPServerResponse& response)
{
    SJobQuery query;
    // A missing parameter and an empty one both give "", which the checks below take as no filter.
    auto param = [&](const char* name) {
        auto it = m_route.query.find(name);
        return it == m_route.query.end() ? std::string() : it->second;
    };
    query.state = param("state");
    query.device = param("device");
    query.after = param("after");
    if (!query.state.empty() && !jobState(query.state))
        return CHttpReply::error(response, 400, "bad_request",
                                 "state must be pending, running, done, failed or cancelled");
    // The id rule is applied just to a device that was given, since an empty one means all
    // devices.
    int rule = query.device.empty() ? PDU_OK : checkDeviceId(query.device);
    if (rule != PDU_OK) return CHttpReply::error(response, 400, "bad_id", pdu_strerror(rule));
    if (!query.validCursor())
        return CHttpReply::error(response, 400, "bad_request",
                                 "after must be the \"next\" of an earlier page");
    long limit = 0;
    if (!CAuditHandler::readLimit(m_route, response, limit)) return;
    query.limit = static_cast<std::size_t>(limit);
    SJobPage page = m_context.jobs.list(query);
    Json::Value body(Json::objectValue);
    body["jobs"] = Json::Value(Json::arrayValue);
    for (const SJob& job : page.jobs) body["jobs"].append(job.toJson());
    // No "next" member means there are no further pages.
    if (!page.next.empty()) body["next"] = page.next;
    CHttpReply::json(response, 200, body);
}

// Every cancel is audited, also one that came too late to stop anything: the record says
// which, by the job's state it found.
void CJobsHandler::cancel(Poco::Net::HTTPServerResponse& response, const std::string& id,
                          const std::string& by)
{
    // The state is read before cancelling, because afterwards a job cancelled now looks the same
    // as one cancelled earlier.
    auto before = m_context.jobs.get(id);
    // A job that is gone by the time of the cancel gives nullopt too, and so the same 404 as an
    // unknown id.
    auto job = before ? m_context.jobs.cancel(id) : std::nullopt;
    if (!job) return CHttpReply::error(response, 404, "not_found", "no job " + id);
    // Both halves are needed. A pending job that becomes cancelled is "ok"; one that reached done
    // between the two calls fails the second half, and one that had ended before fails the first,
    // and both are recorded as "finished".
    bool stopped = !before->finished() && job->state == "cancelled";
    m_context.audit.record({nowUnix(), by, job->device, job->mask, "cancel", job->id,
                            stopped ? "ok" : "finished",
                            stopped ? "" : "the job had ended: " + job->state});
    // A cancel that came too late is still a 200; the client learns the outcome from the job's
    // state.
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

// Sets limit to 100 or to the number in the query. On false the response has been sent and limit
// may hold a refused value.
bool CAuditHandler::readLimit(const SRoute& route, Poco::Net::HTTPServerResponse& response,
                              long& limit)
{
    limit = 100;
    auto it = route.query.find("limit");
    if (it != route.query.end()) {
        char* end = nullptr;
        limit = std::strtol(it->second.c_str(), &end, 10);
        // end must reach the end of the text, so "50x" is refused. A number too big for long is
        // clamped by strtol to its largest value, which the upper bound catches.
        if (it->second.empty() || *end != '\0' || limit < 1 || limit > 10000) {
            CHttpReply::error(response, 400, "bad_request", "limit must be 1 to 10000");
            return false;
        }
    }
    return true;
}

}  // namespace pdulinkd
