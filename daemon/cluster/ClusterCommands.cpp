#include "ClusterCommands.h"

#include "CommandCodec.h"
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

void CClusterCommands::switchOutlets(const std::string& id, int mask, bool on, Done done)
{
    if (m_cache.isOnline(id)) return m_local.switchOutlets(id, mask, on, std::move(done));
    SRemoteCommand c;
    c.mask = mask;
    c.on = on;
    m_remote.call(id, CCommandCodec::request(c), kRequestTimeoutMs, std::move(done));
}

void CClusterCommands::requestTelemetry(const std::string& id, Done done)
{
    if (m_cache.isOnline(id)) return m_local.requestTelemetry(id, std::move(done));
    SRemoteCommand c;
    c.op = SRemoteCommand::EOp::telemetry;
    m_remote.call(id, CCommandCodec::request(c), kRequestTimeoutMs, std::move(done));
}

void CClusterCommands::disconnect(const std::string& id, Done done)
{
    if (m_cache.isOnline(id)) return m_local.disconnect(id, std::move(done));
    SRemoteCommand c;
    c.op = SRemoteCommand::EOp::disconnect;
    m_remote.call(id, CCommandCodec::request(c), kRequestTimeoutMs, std::move(done));
}

}  // namespace pdulinkd
