/*
 * Prefixes cluster messages and logs them at info level, even failed audit reads.
 */
#include "ClusterLog.h"

#include "LogEvent.h"

namespace pdulinkd {

void clusterLog(const std::string& text)
{
    writeLog(ELogLevel::info, "cluster: " + text);
}

}  // namespace pdulinkd
