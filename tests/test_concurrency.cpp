// Host threads against device threads: requests racing disconnects, a stop while requests wait,
// listings racing logins and logouts, callbacks calling back into the library while hosts
// request, and the run log switched on and off under load. These run under ThreadSanitizer in CI; each asserts only
// what the library promises whatever the interleaving.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "AnsweringDevice.h"
#include "DeviceServer.h"
#include "FakeDevice.h"
#include "ServiceFixture.h"

using namespace std::chrono_literals;

namespace {
const std::array<int, 8> kOutlets = {1, 0, 1, 0, 0, 0, 0, 0};

// A warning callback that calls back into the library from the connection's thread: a blocking
// switch request to another device, a listing, a look-up and a new registration for itself.
struct Reentry {
    std::atomic<int> nCalls{0};
    std::atomic<int> nSwitchFailed{0};
};
Reentry g_reentry;

void onWarningCallsBack(const char* id, const char*, int)
{
    std::array<int, 8> states{};
    if (pdu_set_switch("dev-02", states.data(), 1) != PDU_OK) ++g_reentry.nSwitchFailed;
    char list[1024];
    int length = sizeof list;
    pdu_get_device_list(list, &length);
    pdu_get_switch(id, states.data());
    pdu_set_war_callback(id, onWarningCallsBack);
    ++g_reentry.nCalls;
}

std::future<std::vector<int>> switchRepeatedly(const std::string& id, int nTimes)
{
    return std::async(std::launch::async, [id, nTimes] {
        std::vector<int> results;
        for (int i = 0; i < nTimes; ++i)
            results.push_back(pdu_set_switch(id.c_str(), kOutlets.data(), i & 1));
        return results;
    });
}
}  // namespace

class Concurrency : public ServiceFixture {};

// Devices that lose power while host threads switch their outlets: every request ends with a
// confirmation, "no such device", "no answer" or the failed send to a broken connection, and the
// service keeps serving the next login.
TEST_F(Concurrency, RequestsRaceDisconnects)
{
    for (int round = 0; round < 5; ++round) {
        auto device = std::make_unique<CAnsweringDevice>(m_nPort, "dev-01");
        ASSERT_TRUE(WaitRegistered("dev-01"));
        std::vector<std::future<std::vector<int>>> hosts;
        for (int t = 0; t < 4; ++t) hosts.push_back(switchRepeatedly("dev-01", 20));
        ASSERT_TRUE(device->waitCommands(5, 5s));
        device->reset();
        for (auto& host : hosts)
            for (int result : host.get())
                EXPECT_TRUE(result == PDU_OK || result == PDU_E_NO_DEVICE ||
                            result == PDU_E_TIMEOUT || result == PDU_E_EXCEPTION)
                    << result;
        ASSERT_TRUE(WaitRegistered("dev-01", false));
    }
}

// A stop while every device has a request waiting for its answer: each request returns, every
// connection loop ends, and a second start serves devices again.
TEST_F(Concurrency, StopWhileRequestsWait)
{
    std::vector<std::unique_ptr<CAnsweringDevice>> devices;
    std::vector<std::future<std::vector<int>>> hosts;
    for (int i = 0; i < 4; ++i) {
        std::string id = "dev-0" + std::to_string(i);
        devices.push_back(std::make_unique<CAnsweringDevice>(m_nPort, id, false));
        ASSERT_TRUE(WaitRegistered(id));
        hosts.push_back(switchRepeatedly(id, 1));
    }
    for (auto& device : devices) ASSERT_TRUE(device->waitCommands(1, 5s));
    pdu_stopsrv();
    for (auto& host : hosts) EXPECT_EQ(host.get(), std::vector<int>{PDU_E_TIMEOUT});
    EXPECT_TRUE(CDeviceServer::GetInstance()->registry().waitEmpty(5s));
    devices.clear();

    ASSERT_TRUE(StartOnAnyPort());
    CAnsweringDevice again(m_nPort, "dev-09");
    ASSERT_TRUE(WaitRegistered("dev-09"));
    EXPECT_EQ(pdu_set_switch("dev-09", kOutlets.data(), 1), PDU_OK);
}

// Listings and look-ups while devices log in and go away underneath them.
TEST_F(Concurrency, ListingsRaceLoginsAndLogouts)
{
    std::atomic<bool> bDone{false};
    auto reader = std::async(std::launch::async, [&] {
        std::set<int> seen;
        std::vector<char> buffer(4096);
        std::array<int, 8> states{};
        while (!bDone) {
            int length = static_cast<int>(buffer.size());
            seen.insert(pdu_get_device_list(buffer.data(), &length));
            seen.insert(pdu_get_switch("dev-07", states.data()) < 0 ? PDU_E_NO_DEVICE : PDU_OK);
        }
        return seen;
    });
    for (int i = 0; i < 20; ++i) {
        std::string id = "dev-0" + std::to_string(i % 10);
        CFakeDevice device(m_nPort);
        ASSERT_EQ(device.Login(id), "Login Successful");
        ASSERT_TRUE(WaitRegistered(id));
        if (i & 1) device.Reset();
    }
    bDone = true;
    for (int result : reader.get())
        EXPECT_TRUE(result == PDU_OK || result == PDU_E_NO_DEVICES || result == PDU_E_NO_DEVICE)
            << result;
}

// While host threads switch dev-02, dev-01's warnings call back into the library, each with a
// blocking request to dev-02 that takes its turn among theirs.
TEST_F(Concurrency, CallbacksCallBackIntoTheLibraryWhileHostsRequest)
{
    CFakeDevice warner(m_nPort);
    ASSERT_EQ(warner.Login("dev-01"), "Login Successful");
    CAnsweringDevice answerer(m_nPort, "dev-02");
    ASSERT_TRUE(WaitRegistered("dev-01"));
    ASSERT_TRUE(WaitRegistered("dev-02"));
    ASSERT_EQ(pdu_set_war_callback("dev-01", onWarningCallsBack), PDU_OK);
    std::vector<std::future<std::vector<int>>> hosts;
    for (int t = 0; t < 3; ++t) hosts.push_back(switchRepeatedly("dev-02", 20));
    for (int i = 0; i < 20; ++i) warner.SendFrame("warnning X n='" + std::to_string(i) + "'");
    for (auto& host : hosts) EXPECT_EQ(host.get(), std::vector<int>(20, PDU_OK));
    EXPECT_TRUE(WaitUntil([] { return g_reentry.nCalls == 20; }, 10s));
    EXPECT_EQ(g_reentry.nSwitchFailed, 0);
}

// The run log switched on and off while host threads and the connection log every request:
// every request is answered and every line in the file is whole.
TEST_F(Concurrency, LogSwitchedOnAndOffUnderLoad)
{
    // pdu_set_log(1) writes ./runlog.txt: in a directory of this test's own.
    char pattern[] = "/tmp/pdulink-concurrency-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(pattern), 0);
    testing::internal::CaptureStdout();
    CAnsweringDevice device(m_nPort, "dev-01");
    ASSERT_TRUE(WaitRegistered("dev-01"));
    std::vector<std::future<std::vector<int>>> hosts;
    for (int t = 0; t < 4; ++t) hosts.push_back(switchRepeatedly("dev-01", 50));
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(pdu_set_log(i & 1 ? 0 : 1), PDU_OK);
        ASSERT_TRUE(device.waitCommands(5 * (i + 1), 10s));
    }
    for (auto& host : hosts) EXPECT_EQ(host.get(), std::vector<int>(50, PDU_OK));
    pdu_set_log(0);
    testing::internal::GetCapturedStdout();

    // A message may hold line breaks of its own (a received frame ends with one), so a line
    // need not start with a time; but a time never appears anywhere else in it.
    std::ifstream log("runlog.txt");
    const std::regex stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\]:)");
    int nRecords = 0;
    for (std::string line; std::getline(log, line);) {
        auto first = std::sregex_iterator(line.begin(), line.end(), stamp);
        long nStamps = std::distance(first, std::sregex_iterator());
        EXPECT_LE(nStamps, 1) << line;
        if (nStamps == 1) {
            EXPECT_EQ(first->position(), 0) << line;
        }
        nRecords += static_cast<int>(nStamps);
    }
    EXPECT_GT(nRecords, 0);
    EXPECT_EQ(chdir(previous), 0);
    std::free(previous);
    EXPECT_EQ(std::system((std::string("rm -rf ") + pattern).c_str()), 0);
}
