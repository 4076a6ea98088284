// The host calls that manage who may be on the link and what it hears of them: pdu_disconnect,
// per-device credentials, outlet events and the rate limit on refusal events.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <string>

#include "CallbackLog.h"
#include "DeviceServer.h"
#include "FakeDevice.h"
#include "LinkSettings.h"
#include "PduMan.h"
#include "ServiceFixture.h"

using namespace std::chrono_literals;

namespace {
const std::string sReply = "Login Successful";

// The callbacks are plain function pointers without a context argument, so their recorders have to
// be globals. They outlive a single test, which is why the tests clear them before they start.
CCallbackLog g_events;
void onEvent(const char* id, const char* text, int length) { g_events.record(id, text, length); }
CCallbackLog g_outlets;
void onOutlet(const char* id, const char* text, int length) { g_outlets.record(id, text, length); }

// Builds the expected event byte for byte, with the members in alphabetical order and a closing
// newline. The arguments go in unescaped, so they must not contain a quote or a backslash.
std::string offline(const std::string& id, const std::string& reason)
{
    return "{\"event\":\"offline\",\"id\":\"" + id + "\",\"ip\":\"127.0.0.1\",\"reason\":\"" +
           reason + "\"}\n";
}
}  // namespace

class HostCalls : public ServiceFixture {
protected:
    void SetUp() override
    {
        g_events.clear();
        g_outlets.clear();
        ASSERT_EQ(pdu_set_event_callback(onEvent), PDU_OK);
        ServiceFixture::SetUp();
    }
    // The callbacks stay installed while the base fixture tears down and are detached afterwards.
    void TearDown() override
    {
        ServiceFixture::TearDown();
        pdu_set_event_callback(nullptr);
        pdu_set_outlet_callback(nullptr);
    }

    // The texts of the events recorded so far that contain `what`.
    static std::vector<std::string> eventsWith(const std::string& what)
    {
        std::vector<std::string> texts;
        for (const auto& call : g_events.calls())
            if (call.sText.find(what) != std::string::npos) texts.push_back(call.sText);
        return texts;
    }
};

TEST_F(HostCalls, DisconnectClosesTheDeviceAndReleasesItsRequestAtOnce)
{
    auto device = LogIn("dev-01");
    ASSERT_TRUE(device);
    const int outlets[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    // The call waits for the device to confirm the switch, and this device never does, so it needs
    // a thread of its own.
    auto waiting = std::async(std::launch::async, [&] { return pdu_set_switch("dev-01", outlets, 1); });
    // A frame at the device proves that the request is out, so the disconnect below meets a call
    // that is already waiting.
    ASSERT_NE(device->ReadFrame(), "");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pdu_disconnect("dev-01"), PDU_OK);
    EXPECT_EQ(waiting.get(), PDU_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(IsRegistered("dev-01"));
    EXPECT_EQ(pdu_set_switch("dev-01", outlets, 1), PDU_E_NO_DEVICE);
    EXPECT_TRUE(device->WaitClosed(1s));
    // The event may arrive after the disconnect returns, hence the wait. Comparing the whole list
    // then shows that one disconnect gives a single offline event.
    ASSERT_TRUE(WaitUntil([] { return !eventsWith("offline").empty(); }));
    EXPECT_EQ(eventsWith("offline"), std::vector<std::string>{offline("dev-01", "disconnected")});
    // It may dial in again.
    EXPECT_TRUE(LogIn("dev-01"));
}

TEST_F(HostCalls, DisconnectArguments)
{
    EXPECT_EQ(pdu_disconnect(nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_disconnect("nobody"), PDU_E_NO_DEVICE);
}

TEST_F(HostCalls, DeviceWithItsOwnCredentialsLogsInWithThoseOnly)
{
    ASSERT_EQ(pdu_add_device_credentials("dev-own", "admin", "own-pass"), PDU_OK);
    {
        // The shared pair is refused for an identifier that has its own; the device sees that as a
        // closed connection.
        CFakeDevice shared(m_nPort);
        shared.SendFrame(CFakeDevice::LoginBody("dev-own", "ops", "secret"));
        EXPECT_TRUE(shared.WaitClosed(3s));
    }
    CFakeDevice own(m_nPort);
    EXPECT_EQ(own.Login("dev-own", "admin", "own-pass"), sReply);
    CFakeDevice other(m_nPort);
    EXPECT_EQ(other.Login("dev-other"), sReply);  // every other identifier: the shared pair

    // A null user drops the entry, after which the shared pair works for dev-own again.
    ASSERT_EQ(pdu_add_device_credentials("dev-own", nullptr, nullptr), PDU_OK);
    CFakeDevice back(m_nPort);
    EXPECT_EQ(back.Login("dev-own"), sReply);
    // The device's password "own-pass" contains the text searched for, so a leak of it into an
    // event would show here.
    for (const auto& call : g_events.calls()) EXPECT_EQ(call.sText.find("pass"), std::string::npos);
}

TEST_F(HostCalls, DeviceCredentialsArguments)
{
    EXPECT_EQ(pdu_add_device_credentials(nullptr, "u", "p"), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_add_device_credentials("", "u", "p"), PDU_E_NULL_ARG);
    // A user without a password is an error. A null user means removal, which succeeds although
    // "dev" has no entry, and a password given with it is ignored.
    EXPECT_EQ(pdu_add_device_credentials("dev", "u", nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_add_device_credentials("dev", nullptr, nullptr), PDU_OK);
    EXPECT_EQ(pdu_add_device_credentials("dev", nullptr, "ignored"), PDU_OK);
}

TEST_F(HostCalls, OutletEventsFollowReportsAndConfirmations)
{
    ASSERT_EQ(pdu_set_outlet_callback(onOutlet), PDU_OK);
    // Not logged in: not a registered device, no event.
    CFakeDevice stranger(m_nPort);
    stranger.SendFrame("iostate total='8' io8='255'");
    auto device = LogIn("dev-01");
    ASSERT_TRUE(device);
    // io8 is a bit mask: 129 is 128 + 1. The request for the second and third outlets is confirmed
    // as io 6 (2 + 4), giving 129 | 6 = 135, and closing io 1 then leaves 134.
    device->SendFrame("iostate total='8' io8='129'");
    const int outlets[8] = {0, 1, 1, 0, 0, 0, 0, 0};
    auto on = std::async(std::launch::async, [&] { return pdu_set_switch("dev-01", outlets, 1); });
    ASSERT_NE(device->ReadFrame(), "");
    device->SendFrame("open io='6'");
    ASSERT_EQ(on.get(), PDU_OK);
    device->SendFrame("close io='1'");
    device->SendFrame("iostate io8='3'");  // no "total": nothing stored, no event
    auto calls = g_outlets.waitFor(3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].sId, "dev-01");
    EXPECT_EQ(calls[0].sText, "{\"id\":\"dev-01\",\"io8\":129,\"reason\":\"iostate\",\"total\":8}\n");
    EXPECT_EQ(calls[0].nLength, static_cast<int>(calls[0].sText.size()));
    EXPECT_EQ(calls[1].sText, "{\"id\":\"dev-01\",\"io8\":135,\"reason\":\"open\",\"total\":8}\n");
    EXPECT_EQ(calls[2].sText, "{\"id\":\"dev-01\",\"io8\":134,\"reason\":\"close\",\"total\":8}\n");
    // Gives a fourth event 200 ms to turn up. None may come, neither from the stranger's report
    // nor from the one without a total.
    EXPECT_EQ(g_outlets.waitFor(4, 200ms).size(), 3u);
    ASSERT_EQ(pdu_set_outlet_callback(nullptr), PDU_OK);
}

// Refusals an outsider causes at will reach the host at a bounded rate, and the events that do
// reach it account for every refusal.
TEST(HostCallsRefusals, AreRateLimitedAndCountTheSuppressed)
{
    CLinkSettings settings;
    settings.refusalDelay = 1ms;
    settings.refusalDelayMax = 1ms;
    // Three events may go out at once and the next is due only after 1000 seconds, so of ten
    // refusals three are reported and seven are counted.
    settings.refusalEventBurst = 3;
    settings.refusalEventsPerSecond = 0.001;  // nothing refills during the test
    CLinkSettings::Set(settings);
    g_events.clear();
    ASSERT_EQ(pdu_set_event_callback(onEvent), PDU_OK);
    ASSERT_EQ(pdu_set_device_credentials("ops", "secret"), PDU_OK);
    ASSERT_EQ(pdu_startsrv(0), PDU_OK);
    const std::uint16_t port = CDeviceServer::GetInstance()->port();
    for (int i = 0; i < 10; ++i) {
        CFakeDevice guess(port, "127.0.0.2");
        guess.SendFrame(CFakeDevice::LoginBody("dev-x", "ops", "guess" + std::to_string(i)));
        // Waiting for the close completes each refusal before the next guess starts, which keeps
        // the counts below exact.
        ASSERT_TRUE(guess.WaitClosed(2s)) << i;
    }
    EXPECT_EQ(g_events.waitFor(4, 200ms).size(), 3u);
    settings.refusalEventBurst = 1;
    // At 1000 per second a new token takes 1 ms, so the 5 ms sleep is ample.
    settings.refusalEventsPerSecond = 1000.0;
    CLinkSettings::Set(settings);
    std::this_thread::sleep_for(5ms);  // a token to spend
    CFakeDevice last(port, "127.0.0.2");
    last.SendFrame(CFakeDevice::LoginBody("dev-x", "ops", "guess"));
    auto calls = g_events.waitFor(4);
    ASSERT_EQ(calls.size(), 4u);
    // The 7 is the ten earlier refusals less the three reported ones; the refusal that carries the
    // count is not part of it.
    EXPECT_EQ(calls[3].sText,
              "{\"event\":\"login_refused\",\"id\":\"dev-x\",\"ip\":\"127.0.0.2\","
              "\"reason\":\"credentials\",\"suppressed\":7}\n");
    // Meanwhile a device logs in.
    CFakeDevice device(port);
    EXPECT_EQ(device.Login("dev-01"), sReply);
    pdu_stopsrv();
    pdu_set_event_callback(nullptr);
}
