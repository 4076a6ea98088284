#ifndef PDULINKD_CLUSTER_CLUSTERLOG_H
#define PDULINKD_CLUSTER_CLUSTERLOG_H

#include <string>

namespace pdulinkd {

// The cluster's lines on standard error (the journal under systemd), in the daemon's form
// "pdulinkd: cluster: ...". Never given a payload, a token or a password.
void clusterLog(const std::string& text);

}  // namespace pdulinkd

#endif
