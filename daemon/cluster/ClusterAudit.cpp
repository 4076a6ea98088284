/*
 * Turns an audit record into a stream body that names its node, and reads the stream's last bodies
 * back into one list, checking each on the way.
 */
#include "ClusterAudit.h"

#include "Audit.h"
#include "BusCodec.h"
#include "ClusterJson.h"
#include "ClusterStream.h"
#include "NatsLink.h"
#include "SubjectToken.h"

namespace pdulinkd {

std::string CClusterAudit::Body(const SAuditRecord& r, const std::string& sNode)
{
    Json::Value v = CAudit::recordJson(r);
    v["node"] = sNode;
    return CClusterJson::write(v);
}

Json::Value CClusterAudit::Newest(CNatsLink& link, const std::string& sSite, int nLimit)
{
    const std::string sSubject = "pdu." + CSubjectToken::Encode(sSite) + ".*.audit";
    // Made an array from the start, so that with no records the answer holds [] and not null.
    Json::Value list(Json::arrayValue);
    std::vector<std::string> bodies = CClusterStream::ReadLast(link, sSite, sSubject, nLimit);
    for (auto it = bodies.rbegin(); it != bodies.rend(); ++it) {
        SBusRead<Json::Value> read = CBusCodec::readAudit(*it);
        // A refused body already took one of the nLimit places, so the list can come out shorter
        // than the limit.
        if (read)
            list.append(*read.value);
        else
            link.Rejects().note(EBusKind::audit, read.reason, sSubject);
    }
    Json::Value out(Json::objectValue);
    out["records"] = list;
    return out;
}

}  // namespace pdulinkd
