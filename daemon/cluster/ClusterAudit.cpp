#include "ClusterAudit.h"

#include "Audit.h"
#include "ClusterJson.h"
#include "ClusterStream.h"
#include "SubjectToken.h"

namespace pdulinkd {

std::string CClusterAudit::Body(const SAuditRecord& r, const std::string& sNode)
{
    Json::Value v = CAudit::recordJson(r);
    v["node"] = sNode;
    return CClusterJson::Write(v);
}

Json::Value CClusterAudit::Newest(CNatsLink& link, const std::string& sSite, int nLimit)
{
    const std::string sSubject = "pdu." + CSubjectToken::Encode(sSite) + ".*.audit";
    Json::Value list(Json::arrayValue);
    std::vector<std::string> bodies = CClusterStream::ReadLast(link, sSite, sSubject, nLimit);
    for (auto it = bodies.rbegin(); it != bodies.rend(); ++it) {
        Json::Value v;
        if (CClusterJson::Parse(*it, v)) list.append(v);
    }
    Json::Value out(Json::objectValue);
    out["records"] = list;
    return out;
}

}  // namespace pdulinkd
