// Host threads against device threads: requests racing disconnects, a stop while requests wait,
// listings racing logins and logouts. These run under ThreadSanitizer in CI; each asserts only
// what the library promises whatever the interleaving.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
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

    ASSERT_EQ(pdu_startsrv(m_nPort), PDU_OK);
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
