// Attacks on the device link, each from outside as a hostile or broken device would make it,
// against the running service on loopback, bounded in time. Each case checks the sound
// behaviour and that a legitimate device is served while (or right after) it runs: it logs in
// from its own address and a switch of one of its outlets is confirmed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AnsweringDevice.h"
#include "CallbackLog.h"
#include "DeviceServer.h"
#include "FakeDevice.h"
#include "Identity.h"
#include "LinkSettings.h"
#include "PduMan.h"
#include "ServiceFixture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
const std::string sReply = "Login Successful";
const char* const sAttacker = "127.0.0.2";

CCallbackLog g_events;
void onEvent(const char* id, const char* text, int length) { g_events.record(id, text, length); }

// Settings that keep the attacks quick: deadlines and delays in milliseconds.
CLinkSettings quickSettings()
{
    CLinkSettings settings;
    settings.loginDeadline = 800ms;
    settings.refusalDelay = 20ms;
    settings.refusalDelayMax = 160ms;
    settings.lateReplyWindow = 5000ms;
    settings.refusalEventBurst = 1000;
    return settings;
}

int switchOne(const std::string& id, int nOutlet, int action = 1)
{
    int outlets[8] = {0};
    outlets[nOutlet - 1] = 1;
    return pdu_set_switch(id.c_str(), outlets, action);
}

std::string deviceList()
{
    std::vector<char> buffer(1 << 20);
    int length = static_cast<int>(buffer.size());
    int result = pdu_get_device_list(buffer.data(), &length);
    return result == PDU_OK ? std::string(buffer.data(), static_cast<std::size_t>(length)) : "";
}
}  // namespace

class Attack : public ServiceFixture {
protected:
    // The settings the service starts with.
    virtual CLinkSettings settings() const { return quickSettings(); }

    void SetUp() override
    {
        CLinkSettings::Set(settings());
        g_events.clear();
        ASSERT_EQ(pdu_set_event_callback(onEvent), PDU_OK);
        ServiceFixture::SetUp();
    }
    void TearDown() override
    {
        ServiceFixture::TearDown();
        pdu_set_event_callback(nullptr);
    }

    // A legitimate device logs in from 127.0.0.1 and has outlet 1 switched, confirmed.
    void expectServed(const std::string& id = "dev-legit")
    {
        CAnsweringDevice legit(m_nPort, id);
        ASSERT_TRUE(WaitRegistered(id));
        EXPECT_EQ(switchOne(id, 1), PDU_OK) << id;
    }

    static std::vector<std::string> eventTexts()
    {
        std::vector<std::string> texts;
        for (const auto& call : g_events.calls()) texts.push_back(call.sText);
        return texts;
    }
};

// Someone logs in under an online device's identifier: the real device's connection is closed,
// which the host hears of, the real device dials in again and takes its identifier back, and
// the impostor is closed in turn. Nobody is left connected but unreachable.
TEST_F(Attack, TakeoverClosesTheReplacedConnectionAndTheDeviceTakesItBack)
{
    auto real = std::make_unique<CFakeDevice>(m_nPort);
    ASSERT_EQ(real->Login("dev-01"), sReply);
    ASSERT_TRUE(WaitRegistered("dev-01"));
    CFakeDevice impostor(m_nPort, sAttacker);
    ASSERT_EQ(impostor.Login("dev-01"), sReply);
    EXPECT_TRUE(real->WaitClosed(2s));

    real = std::make_unique<CFakeDevice>(m_nPort);  // redials
    ASSERT_EQ(real->Login("dev-01"), sReply);
    EXPECT_TRUE(impostor.WaitClosed(2s));
    auto on = std::async(std::launch::async, [] { return switchOne("dev-01", 2); });
    EXPECT_EQ(real->ReadFrame(), CFakeDevice::Frame("open io='2'"));
    real->SendFrame("open io='2'");
    EXPECT_EQ(on.get(), PDU_OK);

    auto texts = g_events.waitFor(5);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_NE(texts[1].sText.find("\"ip\":\"127.0.0.1\",\"reason\":\"replaced\""),
              std::string::npos);
    EXPECT_NE(texts[2].sText.find("\"event\":\"online\""), std::string::npos);
    EXPECT_NE(texts[2].sText.find("\"ip\":\"127.0.0.2\""), std::string::npos);
    EXPECT_NE(texts[3].sText.find("\"ip\":\"127.0.0.2\",\"reason\":\"replaced\""),
              std::string::npos);
    expectServed();
}

// The orphan: a request waiting on the connection that a takeover closes returns at once.
TEST_F(Attack, RequestWaitingOnAReplacedConnectionReturnsAtOnce)
{
    CFakeDevice real(m_nPort);
    ASSERT_EQ(real.Login("dev-01"), sReply);
    ASSERT_TRUE(WaitRegistered("dev-01"));
    auto waiting = std::async(std::launch::async, [] { return switchOne("dev-01", 1); });
    ASSERT_NE(real.ReadFrame(), "");
    auto start = Clock::now();
    CFakeDevice impostor(m_nPort, sAttacker);
    ASSERT_EQ(impostor.Login("dev-01"), sReply);
    EXPECT_EQ(waiting.get(), PDU_E_TIMEOUT);
    EXPECT_LT(Clock::now() - start, 1s);
    expectServed();
}

// At the full limit, a device that dials in again while its old connection still holds a slot
// is served at once: the old connection is closed, reported replaced before the new online.
TEST_F(Attack, RedialAtTheFullLimitReplacesTheOldConnectionAtOnce)
{
    std::vector<std::unique_ptr<CFakeDevice>> six;
    for (int i = 0; i < 6; ++i) {
        six.push_back(std::make_unique<CFakeDevice>(m_nPort));
        ASSERT_EQ(six.back()->Login("dev-" + std::to_string(i)), sReply);
    }
    ASSERT_EQ(g_events.waitFor(6).size(), 6u);  // the six online events
    g_events.clear();
    CFakeDevice again(m_nPort);
    EXPECT_EQ(again.Login("dev-0", "ops", "secret", 500ms), sReply);
    EXPECT_TRUE(six[0]->WaitClosed(1s));
    auto calls = g_events.waitFor(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].sText.find("\"reason\":\"replaced\""), std::string::npos);
    EXPECT_NE(calls[1].sText.find("\"event\":\"online\""), std::string::npos);
}

// One connection logging in under ever new identifiers holds one registration, its last.
TEST_F(Attack, AliasFloodHoldsOneRegistration)
{
    CFakeDevice flood(m_nPort, sAttacker);
    std::string batch;
    for (int i = 0; i < 2000; ++i)
        batch += CFakeDevice::Frame(CFakeDevice::LoginBody("alias-" + std::to_string(i), "ops",
                                                           "secret")) +
                 "\n";
    flood.Send(batch);
    EXPECT_EQ(flood.ReadBytes(16 * 2000, 10s).size(), 16u * 2000);
    ASSERT_TRUE(WaitRegistered("alias-1999"));
    EXPECT_FALSE(IsRegistered("alias-0"));
    EXPECT_FALSE(IsRegistered("alias-1998"));
    std::string list = deviceList();
    EXPECT_EQ(list.find("alias-1998"), std::string::npos);
    EXPECT_NE(list.find("alias-1999"), std::string::npos);
    expectServed();
}

// A confirmation that comes after its request timed out is not taken for the next request's,
// even when the next request asks for other outlets.
TEST_F(Attack, LateConfirmationOfOneOutletNeverAnswersASwitchOfAnother)
{
    CFakeDevice device(m_nPort);
    ASSERT_EQ(device.Login("dev-01"), sReply);
    ASSERT_TRUE(WaitRegistered("dev-01"));
    auto first = std::async(std::launch::async, [] { return switchOne("dev-01", 1); });
    ASSERT_EQ(device.ReadFrame(), CFakeDevice::Frame("open io='1'"));
    ASSERT_EQ(first.get(), PDU_E_TIMEOUT);
    auto second = std::async(std::launch::async, [] { return switchOne("dev-01", 2); });
    ASSERT_EQ(device.ReadFrame(), CFakeDevice::Frame("open io='2'"));
    device.SendFrame("open io='1'");  // late, and for outlet 1
    EXPECT_EQ(second.get(), PDU_E_TIMEOUT);
    int states[8];
    pdu_get_switch("dev-01", states);
    EXPECT_EQ(states[0], 1);  // the device did switch outlet 1
    EXPECT_EQ(states[1], 0);
    expectServed();
}

// The late answer of a timed-out switch with the same mask pays its debt, then the next
// confirmation answers.
TEST_F(Attack, LateConfirmationOfTheSameMaskIsDiscardedOnce)
{
    CFakeDevice device(m_nPort);
    ASSERT_EQ(device.Login("dev-01"), sReply);
    ASSERT_TRUE(WaitRegistered("dev-01"));
    auto first = std::async(std::launch::async, [] { return switchOne("dev-01", 1); });
    ASSERT_NE(device.ReadFrame(), "");
    ASSERT_EQ(first.get(), PDU_E_TIMEOUT);
    auto second = std::async(std::launch::async, [] { return switchOne("dev-01", 1); });
    ASSERT_NE(device.ReadFrame(), "");
    device.SendFrame("open io='1'");  // the first's late answer
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    device.SendFrame("open io='1'");
    EXPECT_EQ(second.get(), PDU_OK);
}

// Devices that connect and never log in, heartbeating, cannot hold the six device slots: they
// are bounded per source and closed at the login deadline.
TEST_F(Attack, SlowLorisAtTheDefaultLimitLocksNobodyOut)
{
    const int nShare = CDeviceServer::GetInstance()->maxPreLoginPerSource();
    ASSERT_EQ(nShare, 64);
    auto start = Clock::now();
    std::vector<std::unique_ptr<CFakeDevice>> idle;
    for (int i = 0; i < nShare + 6; ++i) {
        idle.push_back(std::make_unique<CFakeDevice>(m_nPort, sAttacker));
        idle.back()->Send("S\n");
    }
    // Over its source's share: closed at once; within it: held until the deadline.
    for (int i = nShare; i < nShare + 6; ++i) EXPECT_TRUE(idle[i]->WaitClosed(300ms)) << i;
    EXPECT_FALSE(idle[0]->WaitClosed(10ms));

    std::vector<std::unique_ptr<CAnsweringDevice>> six;
    for (int i = 0; i < 6; ++i)
        six.push_back(std::make_unique<CAnsweringDevice>(m_nPort, "dev-" + std::to_string(i)));
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(WaitRegistered("dev-" + std::to_string(i)));
        EXPECT_EQ(switchOne("dev-" + std::to_string(i), 1), PDU_OK) << i;
    }
    // Heartbeats do not extend the deadline.
    for (int i = 0; i < nShare; ++i) {
        try {
            idle[i]->Send("S\n");
        } catch (const std::runtime_error&) {
        }
    }
    for (int i = 0; i < nShare; ++i) EXPECT_TRUE(idle[i]->WaitClosed(3s)) << i;
    EXPECT_GE(Clock::now() - start, 750ms);
    EXPECT_TRUE(WaitUntil([] { return CDeviceServer::GetInstance()->gate()->preLogin() == 0; }));
    EXPECT_EQ(CDeviceServer::GetInstance()->gate()->devices(), 6);
}

// Idle connections from many addresses fill every pre-login place: the oldest give way, so a
// device that dials in still logs in. The login deadline and the silence allowed are far off,
// so only giving way closes a connection here.
class AttackManySources : public Attack {
protected:
    CLinkSettings settings() const override
    {
        CLinkSettings flood = quickSettings();
        flood.loginDeadline = 60s;
        flood.silence = 60s;
        flood.nMaxPreLogin = 20;
        flood.nMaxPreLoginPerSource = 8;
        return flood;
    }
};

TEST_F(AttackManySources, FloodFromManyAddressesGivesWayToADevice)
{
    std::vector<std::unique_ptr<CFakeDevice>> idle;
    for (int source = 2; source <= 6; ++source)
        for (int i = 0; i < 8; ++i) {
            idle.push_back(
                std::make_unique<CFakeDevice>(m_nPort, "127.0.0." + std::to_string(source)));
            idle.back()->Send("S\n");
        }
    // Accepted in the order they connected: each of the last twenty took the place of one of
    // the first twenty, so once those are closed every connection has been admitted.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(idle[i]->WaitClosed(10s)) << i;
    EXPECT_EQ(CDeviceServer::GetInstance()->gate()->preLogin(), 20);
    for (int i = 20; i < 40; ++i) EXPECT_FALSE(idle[i]->WaitClosed(0ms)) << i;
    expectServed();
}

// A guesser gets one guess per connection, the connection closes after a delay that doubles
// with each refusal from its address, and the right password sent behind a wrong one on the
// same connection is never read.
TEST_F(Attack, GuessingConnectionIsClosedWithAGrowingDelay)
{
    CFakeDevice burst(m_nPort, sAttacker);
    std::string guesses;
    for (int i = 0; i < 100; ++i)
        guesses += CFakeDevice::Frame(CFakeDevice::LoginBody("dev-x", "ops", "g" + std::to_string(i))) + "\n";
    burst.Send(guesses + CFakeDevice::Frame(CFakeDevice::LoginBody("dev-x", "ops", "secret")) + "\n");
    EXPECT_EQ(burst.ReadFor(0ms), "");
    EXPECT_TRUE(burst.WaitClosed(2s));
    EXPECT_FALSE(IsRegistered("dev-x"));
    std::vector<std::chrono::milliseconds> held;
    for (int i = 0; i < 4; ++i) {
        CFakeDevice guess(m_nPort, sAttacker);
        auto start = Clock::now();
        guess.SendFrame(CFakeDevice::LoginBody("dev-x", "ops", "guess"));
        ASSERT_TRUE(guess.WaitClosed(2s));
        held.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
    }
    // 40, 80, 160, 160 ms after the first refusal's 20 ms.
    EXPECT_GE(held[0], 35ms);
    EXPECT_GE(held[1], 75ms);
    EXPECT_GE(held[2], 150ms);
    EXPECT_GE(held[3], 150ms);
    EXPECT_LT(held[3], 1000ms);
    std::size_t nRefusals = 0;
    for (const auto& text : eventTexts()) nRefusals += text.find("login_refused") != std::string::npos;
    EXPECT_EQ(nRefusals, 5u);
    expectServed();
}

// Whatever a device calls itself or its rack, the host's device list stays valid UTF-8 JSON.
TEST_F(Attack, TextThatIsNotUtf8NeverBreaksTheDeviceList)
{
    CFakeDevice odd(m_nPort, sAttacker);
    odd.SendFrame(CFakeDevice::LoginBody("dev-odd", "ops", "secret", "\xff", "rack-\xc3("));
    ASSERT_EQ(odd.ReadBytes(16), sReply);
    ASSERT_TRUE(WaitRegistered("dev-odd"));
    std::string list = deviceList();
    EXPECT_TRUE(CIdentity::IsUtf8(list)) << list;
    EXPECT_NE(list.find("\"device\":\"rack-\xef\xbf\xbd(\""), std::string::npos) << list;
    expectServed();
}

// Host threads that switch and read telemetry while the service is stopped and started again
// get the codes for that situation, never an internal error.
TEST_F(Attack, StopAndStartUnderLoadGiveNoInternalErrors)
{
    std::atomic<bool> bDone{false};
    std::mutex mtxCodes;
    std::map<int, int> codes;
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&, t] {
            const std::string id = "dev-" + std::to_string(t % 2);
            while (!bDone) {
                char buffer[1024];
                int length = sizeof buffer;
                int result = t < 2 ? switchOne(id, 1) : pdu_get_pvc_block(id.c_str(), buffer, &length);
                std::lock_guard<std::mutex> lock(mtxCodes);
                ++codes[result];
            }
        });
    }
    for (int cycle = 0; cycle < 5; ++cycle) {
        {
            CAnsweringDevice a(m_nPort, "dev-0");
            CAnsweringDevice b(m_nPort, "dev-1");
            ASSERT_TRUE(WaitRegistered("dev-0"));
            ASSERT_TRUE(WaitRegistered("dev-1"));
            ASSERT_TRUE(a.waitCommands(5, 2s));
            pdu_stopsrv();
        }
        ASSERT_TRUE(StartOnAnyPort());
    }
    bDone = true;
    for (auto& host : hosts) host.join();
    EXPECT_EQ(codes.count(PDU_E_EXCEPTION), 0u);
    EXPECT_EQ(codes.count(PDU_E_UNKNOWN), 0u);
    EXPECT_GT(codes[PDU_OK], 0);
    for (const auto& [code, count] : codes)
        EXPECT_TRUE(code == PDU_OK || code == PDU_E_NO_DEVICE || code == PDU_E_TIMEOUT ||
                    code == PDU_E_OFFLINE)
            << code << " x" << count;
    expectServed();
}

// A start right after a stop serves the full default limit of six devices, ten times over.
TEST_F(Attack, QuickRestartsServeTheFullLimit)
{
    for (int cycle = 0; cycle < 10; ++cycle) {
        {
            std::vector<std::unique_ptr<CFakeDevice>> six;
            for (int i = 0; i < 6; ++i) {
                six.push_back(std::make_unique<CFakeDevice>(m_nPort));
                ASSERT_EQ(six.back()->Login("dev-" + std::to_string(i)), sReply)
                    << "cycle " << cycle << " device " << i;
            }
            pdu_stopsrv();
        }
        ASSERT_TRUE(StartOnAnyPort());
    }
}

// The login deadline at its real value: heartbeats before a login do not carry a connection
// past 10 s.
TEST(AttackDeadline, HeartbeatsDoNotExtendTheTenSecondLoginDeadline)
{
    CLinkSettings::Set(CLinkSettings{});
    ASSERT_EQ(pdu_set_device_credentials("ops", "secret"), PDU_OK);
    ASSERT_EQ(pdu_startsrv(0), PDU_OK);
    CFakeDevice idle(CDeviceServer::GetInstance()->port(), sAttacker);
    auto start = Clock::now();
    bool bClosed = false;
    while (!bClosed && Clock::now() - start < 13s) {
        idle.Send("S\n");
        bClosed = idle.WaitClosed(2s);
    }
    EXPECT_TRUE(bClosed);
    EXPECT_GE(Clock::now() - start, 9900ms);
    EXPECT_LT(Clock::now() - start, 12s);
    pdu_stopsrv();
}

// Every pointer argument of every exported function may be null.
TEST(AttackArguments, NullPointersGiveTheArgumentCodeNeverACrash)
{
    int length = 16;
    EXPECT_EQ(pdu_get_version(nullptr, 7), PDU_E_BUFFER);
    EXPECT_EQ(pdu_get_version(nullptr, 0), PDU_E_BUFFER);
    EXPECT_EQ(pdu_get_device_list(nullptr, &length), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_set_switch(nullptr, nullptr, 1), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_get_switch(nullptr, nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_get_pvc_block(nullptr, nullptr, nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_get_pvc_noblock(nullptr, nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_set_war_callback(nullptr, nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_set_device_credentials(nullptr, nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_set_device_credentials("ops", nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_add_device_credentials(nullptr, nullptr, nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_disconnect(nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_set_event_callback(nullptr), PDU_OK);
    EXPECT_EQ(pdu_set_outlet_callback(nullptr), PDU_OK);
    EXPECT_NE(pdu_strerror(PDU_E_NULL_ARG), nullptr);
    initlog(nullptr, 1, 1, 1, false, false, false);
    writelog(1, nullptr, nullptr, 0, nullptr);
    writelog(1, nullptr, nullptr, 0, "%s", "x");
    stoplog();
}

// With every descriptor of the process taken, a logged-in device's receive timeout still ends
// its connection cleanly, and the service serves again once descriptors are free. (In the
// sanitizer build, a member call on std::cout there was reported as an invalid vptr: the
// checker probes memory through a pipe it cannot open without a free descriptor. The path no
// longer touches the C++ streams.)
TEST(AttackDescriptors, ReceiveTimeoutUnderDescriptorExhaustion)
{
#if defined(PDULINK_UBSAN)
    GTEST_SKIP() << "the vptr check probes memory through a pipe: with no descriptor free it "
                    "reports any virtual call it has not cached as an invalid vptr";
#endif
    CLinkSettings::Set(CLinkSettings{});
    ASSERT_EQ(pdu_set_device_credentials("ops", "secret"), PDU_OK);
    ASSERT_EQ(pdu_startsrv(0), PDU_OK);
    const std::uint16_t port = CDeviceServer::GetInstance()->port();
    auto device = std::make_unique<CFakeDevice>(port);
    ASSERT_EQ(device->Login("dev-01"), sReply);
    std::vector<int> hoard;
    for (int fd; hoard.size() < 100000 && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        hoard.push_back(fd);
    const bool bClosed = device->WaitClosed(20s);
    for (int fd : hoard) ::close(fd);
    EXPECT_TRUE(bClosed);
    EXPECT_FALSE(CPduMan::GetInstance()->FindDevice("dev-01"));
    CFakeDevice again(port);
    EXPECT_EQ(again.Login("dev-02"), sReply);
    pdu_stopsrv();
}
