#ifndef PDULINKD_CLUSTER_CLUSTERAUDIT_H
#define PDULINKD_CLUSTER_CLUSTERAUDIT_H

#include <string>

#include <json/value.h>

namespace pdulinkd {

class CNatsLink;
struct SAuditRecord;

// The cluster's audit: every node's records on pdu.<site>.<device>.audit in the site's stream,
// in the shape of GET /api/v1/audit plus the node that made it. A record holds a token's
// configured name, never a secret, and nothing of the request's headers.
class CClusterAudit {
public:
    static std::string Body(const SAuditRecord& record, const std::string& sNode);
    // {"records":[...]} newest first, at most nLimit, read from the stream; a body that is not
    // a record (CBusCodec::readAudit) is left out and counted.
    static Json::Value Newest(CNatsLink& link, const std::string& sSite, int nLimit);
};

}  // namespace pdulinkd

#endif
