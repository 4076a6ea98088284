/*
 * Sends each command one of two ways after a single look at the device cache: to the local
 * commands, or as an SRemoteCommand through m_remote. The three methods differ only in the command
 * they build, and each hands done on exactly once.
 */
#include "ClusterCommands.h"

#include "DeviceCache.h"

namespace pdulinkd {

namespace {
constexpr std::size_t kWorkers = 32;
constexpr std::size_t kDepth = 4096;
}  // namespace

CClusterCommands::CClusterCommands(const CDeviceCache& cache, IDeviceCommands& local,
                                   CCommandRequester& requester)
    : m_cache(cache), m_local(local), m_remote(requester, kWorkers, kDepth)
{
}

void CClusterCommands::switchOutlets(const std::string& id, int mask, bool on,
                                     SDeadline deadline, Done done)
{
    // The way is chosen here once; a device that moves to another node after this line is not
    // routed again.
    if (m_cache.isOnline(id))
        return m_local.switchOutlets(id, mask, on, deadline, std::move(done));
    // op is not set, so this relies on SRemoteCommand starting out as a switch command; the other
    // two methods name theirs.
    SRemoteCommand c;
    c.mask = mask;
    c.on = on;
    m_remote.call(id, c, deadline, std::move(done));
}

void CClusterCommands::requestTelemetry(const std::string& id, SDeadline deadline, Done done)
{
    if (m_cache.isOnline(id)) return m_local.requestTelemetry(id, deadline, std::move(done));
    SRemoteCommand c;
    c.op = SRemoteCommand::EOp::telemetry;
    m_remote.call(id, c, deadline, std::move(done));
}

void CClusterCommands::disconnect(const std::string& id, SDeadline deadline, Done done)
{
    if (m_cache.isOnline(id)) return m_local.disconnect(id, deadline, std::move(done));
    SRemoteCommand c;
    c.op = SRemoteCommand::EOp::disconnect;
    m_remote.call(id, c, deadline, std::move(done));
}

}  // namespace pdulinkd
