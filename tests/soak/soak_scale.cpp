// Scale soak: as many devices as one process may hold (19,000 where the open-file limit allows,
// PDULINK_SOAK_DEVICES to ask for another count) log in and are held with a heartbeat every 5 s
// for a minute (PDULINK_SOAK_SCALE_SECONDS), and none may be dropped: at the end every device is
// still listed as online, the host heard no offline event and no device saw its connection
// closed. The devices run in a child process of this binary, so each side has descriptors of
// its own.
//
// When the service cannot be configured for that many connections (the library refuses the
// PDULINK_MAX_CONNECTIONS value and says so in its run log), the soak says why on standard error
// and exits with 77, which CTest reports as skipped. The report goes to standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <unordered_set>

#include "BenchOptions.h"
#include "BenchService.h"
#include "ChildProcess.h"
#include "DeviceSwarm.h"
#include "PresenceCount.h"
#include "ProcessStats.h"
#include "StartLog.h"
#include "pdulink.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int nSkipped = 77;
constexpr long nDefaultDevices = 19000;
// Descriptors this process keeps for itself beside one per connection (as the scale bench).
constexpr std::size_t nReservedFds = 64;
constexpr auto heartbeat = 5000ms;
// A storm that logs in no further device for this long has met a limit.
constexpr auto stallTimeout = 30s;
constexpr auto stormTimeout = 300s;

int g_nFailures = 0;
void check(bool bOk, const std::string& what)
{
    std::cerr << (bOk ? "  ok    " : "  FAIL  ") << what << "\n";
    if (!bOk) ++g_nFailures;
}

long fromEnvironment(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text ? std::atol(text) : fallback;
}

// The swarm's devices, swarm-00000 upwards, that the device list names as online.
int listedSwarmDevices(int n)
{
    const std::string list = CBenchService::list();
    const std::string key = "\"id\":\"";
    std::unordered_set<std::string> listed;
    for (auto at = list.find(key); at != std::string::npos; at = list.find(key, at)) {
        at += key.size();
        listed.insert(list.substr(at, list.find('"', at) - at));
    }
    int nListed = 0;
    char id[32];
    for (int i = 0; i < n; ++i) {
        std::snprintf(id, sizeof id, "swarm-%05d", i);
        nListed += static_cast<int>(listed.count(id));
    }
    return nListed;
}

bool waitOnline(int n)
{
    const auto start = Clock::now();
    auto lastGrowth = start;
    long reached = 0;
    while ((reached = CPresenceCount::Online()) < n) {
        auto now = Clock::now();
        if (now - lastGrowth >= stallTimeout || now - start >= stormTimeout) {
            std::cerr << "soak_scale: " << reached << " of " << n << " online, then none more\n";
            return false;
        }
        std::this_thread::sleep_for(5ms);
        if (CPresenceCount::Online() > reached) lastGrowth = Clock::now();
    }
    std::cerr << "soak_scale: " << n << " online after "
              << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
    return true;
}

int holdAndCheck(CBenchService& service, int n, std::chrono::seconds hold)
{
    const std::size_t nThreadsBefore = CProcessStats::threadCount();
    CChildProcess swarm({"--swarm=" + std::to_string(n), "--port=" + std::to_string(service.port())});
    const bool bOnline = waitOnline(n);
    check(bOnline, "all " + std::to_string(n) + " devices log in");
    if (!bOnline) return 1;
    std::cerr << "soak_scale: threads " << nThreadsBefore << " before, "
              << CProcessStats::threadCount() << " with every device online; holding "
              << hold.count() << " s\n";
    std::this_thread::sleep_for(hold);
    check(CPresenceCount::Offline() == 0,
          "no offline event while held (" + std::to_string(CPresenceCount::Offline()) + ")");
    check(listedSwarmDevices(n) == n, "every device is still listed as online");
    swarm.finish();
    long nDropped = -1;
    for (std::string line; swarm.readLine(line, 30s);)
        if (line.rfind("dropped ", 0) == 0) nDropped = std::atol(line.c_str() + 8);
    check(nDropped == 0, "no device saw its connection closed (" + std::to_string(nDropped) + ")");
    return g_nFailures == 0 ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv)
{
    CBenchOptions options(argc, argv,
                          {{"swarm", "internal: run the devices"},
                           {"port", "internal: the service's port, for --swarm"}});
    const std::size_t limit = CProcessStats::raiseOpenFileLimit();
    if (options.has("swarm")) {
        CDeviceSwarm swarm(static_cast<std::uint16_t>(options.number("port", 0)),
                           static_cast<int>(options.number("swarm", 0)), heartbeat);
        swarm.run();
        return 0;
    }
    const long nWanted = fromEnvironment("PDULINK_SOAK_DEVICES", nDefaultDevices);
    const int n = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(nWanted), limit - nReservedFds));
    std::cerr << "soak_scale: " << n << " devices (" << nWanted << " asked for, open-file limit "
              << limit << ")\n";
    CPresenceCount::Listen();
    CStartLog startLog;
    CBenchService service(n);
    const std::string refused = startLog.refusedLimit();
    startLog.stop();
    if (!refused.empty()) {
        std::cerr << "soak_scale: skipped: the service cannot be configured for " << n
                  << " connections; its run log says \"" << refused << "\"\n";
        return nSkipped;
    }
    const int result =
        holdAndCheck(service, n, std::chrono::seconds(fromEnvironment("PDULINK_SOAK_SCALE_SECONDS", 60)));
    std::cerr << (result == 0 ? "soak_scale: passed\n" : "soak_scale: FAILED\n");
    return result;
}
