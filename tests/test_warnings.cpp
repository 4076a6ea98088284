// Warnings: the warning frame parser, the JSON text the host receives, and the road from a
// device's warning frame to the host's callback.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <memory>
#include <string>

#include "CallbackLog.h"
#include "DeviceConnection.h"
#include "FakeDevice.h"
#include "PduMan.h"
#include "PubFun.h"
#include "ServiceFixture.h"
#include "WarnChannel.h"

using namespace std::chrono_literals;

namespace {
const std::string sReply = "Login Successful";
const std::string sExample = "START warnning X a='1' b='2' check='88' END";
const std::string sExampleJson = "{\"a\":\"1\",\"b\":\"2\",\"warnning_type\":\"warnning X\"}\n";

std::string frame(const std::string& body) { return CFakeDevice::Frame(body); }
}  // namespace

struct WarningCase {
    const char* name;
    std::string line;
    int nResult;
    std::string type;
    FieldMap fields;
    std::string json;  // what the host's callback receives
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class WarningFrames : public ::testing::TestWithParam<WarningCase> {};

TEST_P(WarningFrames, ParseIntoTypeAndItems)
{
    std::string line = GetParam().line;
    FieldMap fields;
    std::string type;
    EXPECT_EQ(CPubFun::ParseWarnning(line, fields, type), GetParam().nResult);
    EXPECT_EQ(type, GetParam().type);
    EXPECT_EQ(fields, GetParam().fields);
}

CCallbackLog g_channelLog;
void onChannelWarning(const char* id, const char* text, int length)
{
    g_channelLog.record(id, text, length);
}

// Parsed or not, every line reaches the callback, on the calling thread.
TEST_P(WarningFrames, ReachTheCallbackAsJson)
{
    g_channelLog.clear();
    CWarnChannel channel;
    EXPECT_EQ(channel.SetWarCallBack(onChannelWarning), 0);
    channel.DealWithWarnning(GetParam().line + "\n", "dev-01");
    auto calls = g_channelLog.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sId, "dev-01");
    EXPECT_EQ(calls[0].sText, GetParam().json);
    EXPECT_EQ(calls[0].nLength, static_cast<int>(GetParam().json.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Warnings, WarningFrames,
    ::testing::Values(
        WarningCase{"Example", sExample, 0, "warnning X", {{"a", "1"}, {"b", "2"}}, sExampleJson},
        WarningCase{"WrongCheck", "START warnning X a='1' b='2' check='89' END", -4, "", {},
                    "{\"warnning_type\":\"\"}\n"},
        WarningCase{"NoItems", frame("warnning X"), -5, "warnning X", {},
                    "{\"warnning_type\":\"warnning X\"}\n"},
        WarningCase{"SeparatorWithoutItems", frame("warnning X "), 0, "warnning X", {},
                    "{\"warnning_type\":\"warnning X\"}\n"},
        WarningCase{"TypeCodeF", frame("warnning F1 a='1'"), 0, "warnning F1", {{"a", "1"}},
                    "{\"a\":\"1\",\"warnning_type\":\"warnning F1\"}\n"},
        // Eleven characters whatever follows "warnning X": its blank, then the item's "a" is
        // taken for the separator. The blank inside the value splits it into two items.
        WarningCase{"WideMarkInAValue", frame("warnning X a='warnning F'"), 0, "warnning X ",
                    {{"", "warnnin"}, {"F'", ""}},
                    "{\"\":\"warnnin\",\"F'\":\"\",\"warnning_type\":\"warnning X \"}\n"},
        WarningCase{"ItemKeyedWarnningType", frame("warnning X warnning_type='fire' a='1'"), 0,
                    "warnning X", {{"warnning_type", "fire"}, {"a", "1"}},
                    "{\"a\":\"1\",\"warnning_type\":\"fire\"}\n"},
        WarningCase{"RepeatedKeyKeepsTheFirst", frame("warnning X a='1' a='2'"), 0,
                    "warnning X", {{"a", "1"}}, "{\"a\":\"1\",\"warnning_type\":\"warnning X\"}\n"},
        WarningCase{"ItemEndingEarlyKeepsWhatCameBefore", frame("warnning X a='1' b="), -5,
                    "warnning X", {{"a", "1"}},
                    "{\"a\":\"1\",\"warnning_type\":\"warnning X\"}\n"},
        WarningCase{"TwoStartMarks", "START " + sExample, -1, "", {},
                    "{\"warnning_type\":\"\"}\n"}),
    [](const ::testing::TestParamInfo<WarningCase>& p) { return std::string(p.param.name); });

// The device side: warnings travel from a fake device through the running service.
CCallbackLog g_warnings;
void onWarning(const char* id, const char* text, int length)
{
    g_warnings.record(id, text, length);
}
CCallbackLog g_otherWarnings;
void onOtherWarning(const char* id, const char* text, int length)
{
    g_otherWarnings.record(id, text, length);
}

class Warnings : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        g_warnings.clear();
        g_otherWarnings.clear();
    }

    // A device logged in as id with the test's warning callback registered.
    void loginWithCallback(CFakeDevice& device, const std::string& id)
    {
        ASSERT_EQ(device.Login(id), sReply);
        ASSERT_TRUE(WaitRegistered(id));
        ASSERT_EQ(pdu_set_war_callback(id.c_str(), onWarning), PDU_OK);
    }
};

TEST_F(Warnings, RegistrationCodes)
{
    EXPECT_EQ(pdu_set_war_callback(nullptr, onWarning), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_set_war_callback("dev-01", nullptr), PDU_E_NULL_CALLBACK);
    EXPECT_EQ(pdu_set_war_callback(nullptr, nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_set_war_callback("dev-01", onWarning), PDU_E_NO_DEVICE);
    CFakeDevice device(m_nPort);
    ASSERT_EQ(device.Login("dev-01"), sReply);
    ASSERT_TRUE(WaitRegistered("dev-01"));
    EXPECT_EQ(pdu_set_war_callback("dev-01", onWarning), PDU_OK);
    // Registered but not online: the moment between the end of a loop and its removal.
    auto connection = CPduMan::GetInstance()->FindDevice("dev-01");
    connection->m_bOnline = false;
    EXPECT_EQ(pdu_set_war_callback("dev-01", onOtherWarning), PDU_E_OFFLINE);
    connection->m_bOnline = true;
    device.Send(sExample + "\n");
    ASSERT_EQ(g_warnings.waitFor(1).size(), 1u);  // the refused registration changed nothing
    EXPECT_TRUE(g_otherWarnings.calls().empty());
}

TEST_F(Warnings, ExampleReachesTheCallbackWithItsLength)
{
    CFakeDevice device(m_nPort);
    loginWithCallback(device, "dev-01");
    device.Send(sExample + "\n");
    auto calls = g_warnings.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sId, "dev-01");
    EXPECT_EQ(calls[0].sText, sExampleJson);
    EXPECT_EQ(calls[0].nLength, 47);
    EXPECT_EQ(device.ReadFor(100ms), "");  // warnings are one-way
}

TEST_F(Warnings, SecondRegistrationReplacesTheFirst)
{
    CFakeDevice device(m_nPort);
    loginWithCallback(device, "dev-01");
    ASSERT_EQ(pdu_set_war_callback("dev-01", onOtherWarning), PDU_OK);
    device.Send(sExample + "\n" + frame("warnning Y c='3'") + "\n");
    ASSERT_EQ(g_otherWarnings.waitFor(2).size(), 2u);
    EXPECT_TRUE(g_warnings.calls().empty());
}

TEST_F(Warnings, WarningsOfOneReadGiveOneCallbackEachInOrder)
{
    CFakeDevice device(m_nPort);
    loginWithCallback(device, "dev-01");
    device.Send(frame("warnning A n='1'") + "\n\n\n" + frame("warnning B n='2'") + "\n");
    auto calls = g_warnings.waitFor(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].sText, "{\"n\":\"1\",\"warnning_type\":\"warnning A\"}\n");
    EXPECT_EQ(calls[1].sText, "{\"n\":\"2\",\"warnning_type\":\"warnning B\"}\n");
}

// Lines of one read go each to its own handler, in order: a login between two warnings is
// answered, and the warning after it already carries the new identity.
TEST_F(Warnings, OtherFramesInTheSameReadReachTheirOwnHandlers)
{
    CFakeDevice device(m_nPort);
    loginWithCallback(device, "dev-01");
    device.Send(frame("warnning A n='1'") + "\n" +
                frame(CFakeDevice::LoginBody("dev-02", "ops", "secret")) + "\n" +
                frame("warnning B n='2'") + "\n");
    EXPECT_EQ(device.ReadBytes(16), sReply);
    auto calls = g_warnings.waitFor(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].sId, "dev-01");
    EXPECT_EQ(calls[0].sText, "{\"n\":\"1\",\"warnning_type\":\"warnning A\"}\n");
    EXPECT_EQ(calls[1].sId, "dev-02");
    EXPECT_EQ(calls[1].sText, "{\"n\":\"2\",\"warnning_type\":\"warnning B\"}\n");
    EXPECT_TRUE(WaitRegistered("dev-02"));
}

// A switch confirmation behind a warning in one read still answers the request that waits.
TEST_F(Warnings, ConfirmationInTheSameReadAnswersAWaitingRequest)
{
    CFakeDevice device(m_nPort);
    loginWithCallback(device, "dev-01");
    std::array<int, 8> outlets = {1, 0, 1, 0, 0, 0, 0, 0};
    auto result = std::async(std::launch::async,
                             [&] { return pdu_set_switch("dev-01", outlets.data(), 1); });
    ASSERT_EQ(device.ReadFrame(), frame("open io='5'"));
    device.Send(sExample + "\n" + frame("open io='5'") + "\n");
    EXPECT_EQ(result.get(), PDU_OK);
    ASSERT_EQ(g_warnings.waitFor(1).size(), 1u);
    EXPECT_EQ(g_warnings.calls()[0].sText, sExampleJson);
}

// A warning before the registration is logged and dropped; so is one on a new connection of
// the same device, which starts without the callback of the old one.
TEST_F(Warnings, WithoutACallbackWarningsReachNoOne)
{
    const std::string relogin = frame(CFakeDevice::LoginBody("dev-01", "ops", "secret")) + "\n";
    auto first = std::make_unique<CFakeDevice>(m_nPort);
    ASSERT_EQ(first->Login("dev-01"), sReply);
    ASSERT_TRUE(WaitRegistered("dev-01"));
    first->Send(frame("warnning A n='1'") + "\n" + relogin);
    ASSERT_EQ(first->ReadBytes(16), sReply);  // the warning before it has been handled
    ASSERT_EQ(pdu_set_war_callback("dev-01", onWarning), PDU_OK);
    first->Send(frame("warnning B n='2'") + "\n");
    auto calls = g_warnings.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sText, "{\"n\":\"2\",\"warnning_type\":\"warnning B\"}\n");

    first.reset();
    CFakeDevice second(m_nPort);
    ASSERT_EQ(second.Login("dev-01"), sReply);
    second.Send(frame("warnning C n='3'") + "\n" + relogin);
    ASSERT_EQ(second.ReadBytes(16), sReply);
    EXPECT_EQ(g_warnings.calls().size(), 1u);
}

// A telemetry report behind a warning in one read answers the blocking request that waits.
TEST_F(Warnings, ReportInTheSameReadAnswersAWaitingTelemetryRequest)
{
    CFakeDevice device(m_nPort);
    loginWithCallback(device, "dev-01");
    auto result = std::async(std::launch::async, [] {
        std::string buf(800, '\0');
        int len = static_cast<int>(buf.size());
        int rc = pdu_get_pvc_block("dev-01", &buf[0], &len);
        return std::make_pair(rc, std::string(buf.c_str()));
    });
    ASSERT_EQ(device.ReadFrame(), frame("PVC_get"));
    device.Send(sExample + "\n" + frame("PVC_Info p='270'") + "\n");
    auto [rc, json] = result.get();
    EXPECT_EQ(rc, PDU_OK);
    EXPECT_NE(json.find("\"power\":270.0,"), std::string::npos) << json;
    ASSERT_EQ(g_warnings.waitFor(1).size(), 1u);
    EXPECT_EQ(g_warnings.calls()[0].sText, sExampleJson);
}
