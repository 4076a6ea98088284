// Device presence events: what the host's event callback hears when devices log in, leave and
// are refused, end to end with a fake device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CallbackLog.h"
#include "DeviceServer.h"
#include "FakeDevice.h"
#include "PduMan.h"
#include "ServiceFixture.h"

using namespace std::chrono_literals;

namespace {
const std::string sReply = "Login Successful";

CCallbackLog g_events;
void onEvent(const char* id, const char* text, int length) { g_events.record(id, text, length); }
CCallbackLog g_outlets;
void onOutlet(const char* id, const char* text, int length) { g_outlets.record(id, text, length); }

std::string online(const std::string& id)
{
    return "{\"device\":\"rack-a\",\"event\":\"online\",\"id\":\"" + id +
           "\",\"ip\":\"127.0.0.1\",\"type\":\"1\",\"user\":\"ops\"}\n";
}

std::string offline(const std::string& id, const std::string& reason)
{
    return "{\"event\":\"offline\",\"id\":\"" + id + "\",\"ip\":\"127.0.0.1\",\"reason\":\"" +
           reason + "\"}\n";
}

std::string refused(const std::string& id, const std::string& reason)
{
    return "{\"event\":\"login_refused\",\"id\":\"" + id +
           "\",\"ip\":\"127.0.0.1\",\"reason\":\"" + reason + "\"}\n";
}

std::string loginFrame(const std::string& id, const std::string& password = "secret")
{
    return CFakeDevice::Frame(CFakeDevice::LoginBody(id, "ops", password)) + "\n";
}
}  // namespace

class Events : public ServiceFixture {
protected:
    void SetUp() override
    {
        g_events.clear();
        ASSERT_EQ(pdu_set_event_callback(onEvent), PDU_OK);
        ServiceFixture::SetUp();
    }
    void TearDown() override
    {
        ServiceFixture::TearDown();
        pdu_set_event_callback(nullptr);
    }

    // Waits for exactly the events given, in order, and checks each one's text and length.
    static void expectEvents(const std::vector<std::pair<std::string, std::string>>& expected)
    {
        auto calls = g_events.waitFor(expected.size());
        std::string got;
        for (const auto& call : calls) got += call.sId + " " + call.sText;
        ASSERT_EQ(calls.size(), expected.size()) << got;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(calls[i].sId, expected[i].first) << i;
            EXPECT_EQ(calls[i].sText, expected[i].second) << i;
            EXPECT_EQ(calls[i].nLength, static_cast<int>(expected[i].second.size())) << i;
        }
    }
};

TEST_F(Events, AcceptedLoginIsOnline)
{
    CFakeDevice device(m_nPort);
    ASSERT_EQ(device.Login("dev-01"), sReply);
    expectEvents({{"dev-01", online("dev-01")}});
}

// Each way a registered connection can end, with the reason the host is given.
struct Ending {
    const char* reason;
    std::function<void(CFakeDevice&)> end;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.reason; }

class Endings : public Events, public ::testing::WithParamInterface<Ending> {};

TEST_P(Endings, GiveOfflineWithTheirReason)
{
    CFakeDevice device(m_nPort);
    ASSERT_EQ(device.Login("dev-01"), sReply);
    ASSERT_TRUE(WaitRegistered("dev-01"));  // the reply comes before the registration
    GetParam().end(device);
    expectEvents({{"dev-01", online("dev-01")}, {"dev-01", offline("dev-01", GetParam().reason)}});
}

INSTANTIATE_TEST_SUITE_P(
    Events, Endings,
    ::testing::Values(Ending{"closed", [](CFakeDevice& d) { d.Close(); }},
                      Ending{"error", [](CFakeDevice& d) { d.Reset(); }},
                      Ending{"stopped", [](CFakeDevice&) { pdu_stopsrv(); }},
                      Ending{"timeout", [](CFakeDevice& d) { ASSERT_TRUE(d.WaitClosed(20s)); }}),
    [](const ::testing::TestParamInfo<Ending>& p) { return std::string(p.param.reason); });

TEST_F(Events, RefusedLoginsNameTheirIdentifierButNeverThePassword)
{
    CFakeDevice guess(m_nPort);
    guess.Send(loginFrame("dev-09", "guess"));
    ASSERT_TRUE(guess.WaitClosed(3s));
    CFakeDevice anonymous(m_nPort);
    anonymous.Send(CFakeDevice::Frame("login type='1' user='ops' password='guess'") + "\n");
    ASSERT_TRUE(anonymous.WaitClosed(3s));
    CFakeDevice sync(m_nPort);
    ASSERT_EQ(sync.Login("dev-sync"), sReply);
    expectEvents({{"dev-09", refused("dev-09", "credentials")},
                  {"", refused("", "bad_id")},
                  {"dev-sync", online("dev-sync")}});
    for (const auto& call : g_events.calls())
        EXPECT_EQ(call.sText.find("guess"), std::string::npos);
}

TEST(EventsWithoutCredentials, LoginIsRefusedAsUnconfigured)
{
    unsetenv("PDULINK_DEVICE_USER");
    unsetenv("PDULINK_DEVICE_PASSWORD");
    g_events.clear();
    ASSERT_EQ(pdu_set_event_callback(onEvent), PDU_OK);
    ASSERT_EQ(pdu_startsrv(0), PDU_OK);
    CFakeDevice device(CDeviceServer::GetInstance()->port());
    device.Send(loginFrame("dev-01"));
    auto calls = g_events.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sText, refused("dev-01", "unconfigured"));
    pdu_stopsrv();
    pdu_set_event_callback(nullptr);
}

// A device that reconnects before its old connection has ended takes its identifier: the old
// connection is closed and reported replaced before the new one is online, and its end is not
// reported again.
TEST_F(Events, LoginThatReplacesAConnectionReportsItReplacedFirst)
{
    CFakeDevice older(m_nPort);
    ASSERT_EQ(older.Login("dev-01"), sReply);
    g_events.waitFor(1);
    CFakeDevice newer(m_nPort);
    ASSERT_EQ(newer.Login("dev-01"), sReply);
    EXPECT_TRUE(older.WaitClosed(2s));
    ASSERT_TRUE(WaitUntil([] { return CDeviceServer::GetInstance()->registry().size() == 1; }));
    newer.Close();
    expectEvents({{"dev-01", online("dev-01")},
                  {"dev-01", offline("dev-01", "replaced")},
                  {"dev-01", online("dev-01")},
                  {"dev-01", offline("dev-01", "closed")}});
}

TEST_F(Events, NullCallbackUnregisters)
{
    g_outlets.clear();
    ASSERT_EQ(pdu_set_event_callback(nullptr), PDU_OK);
    ASSERT_EQ(pdu_set_outlet_callback(onOutlet), PDU_OK);
    CFakeDevice device(m_nPort);
    ASSERT_EQ(device.Login("dev-01"), sReply);
    // Frames are handled in order: once the report's outlet event is out, so is the login's.
    device.SendFrame("iostate total='1' io8='0'");
    ASSERT_EQ(g_outlets.waitFor(1).size(), 1u);
    ASSERT_EQ(pdu_set_outlet_callback(nullptr), PDU_OK);
    ASSERT_EQ(pdu_set_event_callback(onEvent), PDU_OK);
    CFakeDevice other(m_nPort);
    ASSERT_EQ(other.Login("dev-02"), sReply);
    expectEvents({{"dev-02", online("dev-02")}});
}

// The callback runs outside every library lock: it may call back into the library, here to
// list the devices and to register a warning callback as soon as a device comes online.
struct NestedCalls {
    int nList;
    std::string sList;
    int nWar;
};
std::mutex g_mtxNested;
std::vector<NestedCalls> g_vecNested;

void onWarningIgnored(const char*, const char*, int) {}
void onEventCallingBack(const char* id, const char* text, int length)
{
    char list[1024] = {0};
    int nLength = sizeof list - 1;
    NestedCalls calls;
    calls.nList = pdu_get_device_list(list, &nLength);
    calls.sList = list;
    calls.nWar = pdu_set_war_callback(id, onWarningIgnored);
    {
        std::lock_guard<std::mutex> lock(g_mtxNested);
        g_vecNested.push_back(calls);
    }
    g_events.record(id, text, length);
}

TEST_F(Events, CallbackMayCallTheLibrary)
{
    ASSERT_EQ(pdu_set_event_callback(onEventCallingBack), PDU_OK);
    CFakeDevice device(m_nPort);
    ASSERT_EQ(device.Login("dev-01"), sReply);
    device.Close();
    expectEvents({{"dev-01", online("dev-01")}, {"dev-01", offline("dev-01", "closed")}});
    std::lock_guard<std::mutex> lock(g_mtxNested);
    ASSERT_EQ(g_vecNested.size(), 2u);
    // Online: already listed and reachable. Offline: already gone.
    EXPECT_EQ(g_vecNested[0].nList, PDU_OK);
    EXPECT_NE(g_vecNested[0].sList.find("\"id\":\"dev-01\""), std::string::npos);
    EXPECT_EQ(g_vecNested[0].nWar, PDU_OK);
    EXPECT_EQ(g_vecNested[1].nList, PDU_E_NO_DEVICES);
    EXPECT_EQ(g_vecNested[1].nWar, PDU_E_NO_DEVICE);
}

// A host may stop the service from inside a callback, on the device's own thread.
std::atomic<bool> g_bStopped{false};
void onEventStopping(const char* id, const char* text, int length)
{
    g_events.record(id, text, length);
    if (std::string(text).find("\"online\"") == std::string::npos) return;
    pdu_stopsrv();
    g_bStopped = true;
}

TEST_F(Events, CallbackMayStopTheService)
{
    ASSERT_EQ(pdu_set_event_callback(onEventStopping), PDU_OK);
    CFakeDevice device(m_nPort);
    ASSERT_EQ(device.Login("dev-01"), sReply);
    EXPECT_TRUE(WaitUntil([] { return g_bStopped.load(); }));
    EXPECT_TRUE(device.WaitClosed(std::chrono::seconds(1)));
    EXPECT_FALSE(g_bRunServer);
    expectEvents({{"dev-01", online("dev-01")}, {"dev-01", offline("dev-01", "stopped")}});
}
