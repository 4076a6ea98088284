// Soak: 20 well-behaved simulated devices and 39 misbehaving ones, while host threads issue
// random requests, list devices, register callbacks and switch the run log on and off; then the
// service is stopped and started twice. Afterwards every well-behaved device must be reachable
// and answering, memory back near where it was before, and no connection loop left running nor
// threads piling up across the stops. Bounded: about a minute (PDULINK_SOAK_SECONDS sets the
// length of the faulty phase, 40 s by default).
//
// The run log is switched on during the soak: its files and the console lines go to a working
// directory of their own (soak-XXXXXX in the current one), which is removed when the soak passes
// unless PDULINK_SOAK_KEEP is set. The report goes to standard error.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceServer.h"
#include "FaultyDevice.h"
#include "PduMan.h"
#include "SimProcess.h"
#include "SoakHost.h"
#include "pdulink.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int nGood = 20;
int g_nFailures = 0;

void check(bool bOk, const std::string& what)
{
    std::cerr << (bOk ? "  ok    " : "  FAIL  ") << what << "\n";
    if (!bOk) ++g_nFailures;
}

std::string simId(const std::string& prefix, int n)
{
    char id[32];
    std::snprintf(id, sizeof id, "%s-%04d", prefix.c_str(), n);
    return id;
}

long residentKiB()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) break;
    if (status) std::fclose(status);
    return kib;
}

long threadCount()
{
    long n = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++n;
        ::closedir(tasks);
    }
    return n;
}

template <class Condition>
bool waitUntil(Condition condition, std::chrono::seconds timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool allGoodRegistered()
{
    for (int i = 1; i <= nGood; ++i)
        if (!CPduMan::GetInstance()->FindDevice(simId("good", i).c_str())) return false;
    return true;
}

// A well-behaved device confirms a switch and answers a telemetry request.
int answeringGood()
{
    std::array<int, 8> outlets = {1, 1, 0, 0, 0, 0, 0, 0};
    std::vector<char> report(1024);
    int n = 0;
    for (int i = 1; i <= nGood; ++i) {
        std::string id = simId("good", i);
        int length = static_cast<int>(report.size());
        if (pdu_set_switch(id.c_str(), outlets.data(), 1) == PDU_OK &&
            pdu_get_pvc_block(id.c_str(), report.data(), &length) == PDU_OK)
            ++n;
    }
    return n;
}

// pdusim for one group of devices; faults apply to every device of the group.
std::unique_ptr<CSimProcess> simulate(std::uint16_t port, const std::string& prefix, int count,
                                      std::vector<std::string> faults)
{
    std::vector<std::string> args = {"--port", std::to_string(port), "--count",
                                     std::to_string(count), "--id-prefix", prefix, "--user", "ops",
                                     "--password", "secret", "--quiet", "--reconnect",
                                     "--reconnect-delay", "200", "--sensor", "--warn-every", "3"};
    args.insert(args.end(), faults.begin(), faults.end());
    return std::make_unique<CSimProcess>(PDUSIM, args);
}

bool stopAndWait()
{
    pdu_stopsrv();
    return CDeviceServer::GetInstance()->registry().waitEmpty(10s);
}

// A free port below the range the system takes ports for outgoing connections from: devices
// that keep reconnecting while the service is stopped could otherwise be given the service's own
// port for their end and hold it (a loopback connection to itself), and the next start would
// find it taken. Sites run the service on a fixed port, outside that range, for the same reason.
std::uint16_t freeFixedPort()
{
    for (int port = 24601; port < 32000; port += 7) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        bool bFree = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (bFree) return static_cast<std::uint16_t>(port);
    }
    return 0;
}

std::string enterWorkDirectory()
{
    char name[] = "soak-XXXXXX";
    if (!::mkdtemp(name) || ::chdir(name) != 0) return {};
    std::freopen("console.txt", "w", stdout);
    return name;
}

// The misbehaving devices and the identifiers the host threads pick from.
struct Faulty {
    std::vector<std::unique_ptr<CSimProcess>> vSims;
    std::vector<std::unique_ptr<CFaultyDevice>> vOwn;
    std::vector<std::string> vIds;
};

Faulty startFaulty(std::uint16_t port)
{
    struct Group {
        const char* prefix;
        int count;
        std::vector<std::string> faults;
    };
    const std::vector<Group> groups = {{"flaky", 10, {"--disconnect-after", "2"}},
                                       {"split", 5, {"--split"}},
                                       {"badsum", 5, {"--bad-checksum"}},
                                       {"late", 5, {"--late-reply", "3500"}},
                                       {"mute", 5, {"--no-reply"}}};
    Faulty faulty;
    for (int i = 1; i <= nGood; ++i) faulty.vIds.push_back(simId("good", i));
    for (const Group& group : groups) {
        faulty.vSims.push_back(simulate(port, group.prefix, group.count, group.faults));
        for (int i = 1; i <= group.count; ++i) faulty.vIds.push_back(simId(group.prefix, i));
    }
    const std::pair<CFaultyDevice::Kind, const char*> kinds[] = {
        {CFaultyDevice::Kind::Garbage, "garbage-"},
        {CFaultyDevice::Kind::Duplicate, "dup-"},
        {CFaultyDevice::Kind::Silent, "silent-"}};
    for (unsigned i = 1; i <= 3; ++i) {
        for (const auto& [kind, prefix] : kinds) {
            faulty.vIds.push_back(prefix + std::to_string(i));
            faulty.vOwn.push_back(
                std::make_unique<CFaultyDevice>(kind, port, faulty.vIds.back(), i));
        }
    }
    return faulty;
}

void runHosts(const std::vector<std::string>& ids, std::chrono::seconds length)
{
    CSoakHost host(ids, 12);
    std::this_thread::sleep_for(length);
    host.stop();
    std::cerr << "soak: " << host.requests() << " requests, " << CSoakHost::callbacks()
              << " callbacks\n" << host.summary();
    check(host.violations() == 0,
          "every result is one its function may return, every callback text well formed");
}

void stopFaulty(Faulty& faulty)
{
    int nDrops = 0;
    for (auto& device : faulty.vOwn) {
        device->stop();
        nDrops += device->drops();
    }
    check(nDrops >= 3, "silent devices were dropped (" + std::to_string(nDrops) + " drops)");
    faulty = Faulty{};
}

// Two stops and starts with the well-behaved devices reconnecting; the thread count after each.
std::vector<long> restartTwice(std::uint16_t port)
{
    std::vector<long> threads;
    for (int cycle = 1; cycle <= 2; ++cycle) {
        check(stopAndWait(), "stop " + std::to_string(cycle) + ": every connection loop ends");
        threads.push_back(threadCount());
        check(pdu_startsrv(port) == PDU_OK, "start " + std::to_string(cycle + 1));
        check(waitUntil(allGoodRegistered, 20s),
              "the well-behaved devices are back after stop " + std::to_string(cycle));
    }
    return threads;
}

void checkMemory(long kibBefore)
{
    const long kibAfter = residentKiB();
    std::cerr << "soak: resident " << kibBefore << " KiB before, " << kibAfter << " KiB after\n";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Worker threads parked in the pool keep their stacks: the allowance covers the pool.
    check(kibAfter <= kibBefore + 16 * 1024 + kibBefore / 4, "memory is back near its level");
#endif
}

void checkThreads(std::vector<long> threads)
{
    check(stopAndWait(), "last stop: every connection loop ends");
    threads.push_back(threadCount());
    std::cerr << "soak: threads after each stop:";
    for (long n : threads) std::cerr << " " << n;
    std::cerr << "\n";
    check(threads[1] <= threads[0] && threads[2] <= threads[0],
          "no threads pile up across the stops");
}

void leaveWorkDirectory(const std::string& workDir)
{
    if (workDir.empty()) return;
    if (g_nFailures != 0 || std::getenv("PDULINK_SOAK_KEEP")) {
        std::cerr << "soak: logs kept in " << workDir << "\n";
    } else if (::chdir("..") == 0) {
        std::system(("rm -rf " + workDir).c_str());
    }
}
}  // namespace

int main()
{
    const char* seconds = std::getenv("PDULINK_SOAK_SECONDS");
    const auto faultPhase = std::chrono::seconds(seconds ? std::atoi(seconds) : 40);
    const std::string workDir = enterWorkDirectory();
    ::setenv("PDULINK_MAX_CONNECTIONS", "200", 1);
    pdu_set_device_credentials("ops", "secret");
    const std::uint16_t port = freeFixedPort();
    if (port == 0 || pdu_startsrv(port) != PDU_OK) {
        std::cerr << "soak: the service did not start\n";
        return 1;
    }
    std::cerr << "soak: port " << port << ", faults for " << faultPhase.count() << " s, in "
              << workDir << "\n";

    auto good = simulate(port, "good", nGood, {});
    check(waitUntil(allGoodRegistered, 20s), "the well-behaved devices log in");
    check(answeringGood() == nGood, "the well-behaved devices answer before the soak");
    const long kibBefore = residentKiB();

    Faulty faulty = startFaulty(port);
    runHosts(faulty.vIds, faultPhase);
    stopFaulty(faulty);
    std::vector<long> threads = restartTwice(port);
    check(answeringGood() == nGood, "every well-behaved device answers after the soak");
    checkMemory(kibBefore);
    good.reset();
    checkThreads(threads);

    leaveWorkDirectory(workDir);
    std::cerr << (g_nFailures == 0 ? "soak: passed\n" : "soak: FAILED\n");
    return g_nFailures == 0 ? 0 : 1;
}
