// Telemetry: how a "PVC_Info" report fills the record and renders as JSON, and the blocking and
// callback requests end to end against a scripted fake device.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceConnection.h"
#include "FakeDevice.h"
#include "PduMan.h"
#include "PvcChannel.h"
#include "ServiceFixture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// Written out with its check value, so the tests do not lean on the fake device's own frame
// builder for the request.
const std::string sRequest = "START PVC_get check='136' END";

// The matching document shows the scaling: v 22050 becomes 220.50, c 123 becomes 1.230 and t 253
// becomes 25.30, while the outlet values, e, f and h keep their size.
const std::string sExampleFrame =
    "START PVC_Info p='270' v='22050' c='123' c0='0.52' c1='0' c2='0.35' c3='0' c4='0' c5='0' "
    "c6='0.36' c7='0' e='1520.5' e0='300.25' e1='0' e2='210' e3='0' e4='0' e5='0' e6='1010.25' "
    "e7='0' tflag='1' t='253' f='77.5' h='45' check='238' END";
// Members come in alphabetical order, not in the order of the frame. A whole number ends in ".0"
// and a fraction has one zero after its last digit, so 0.52 reads 0.520 and 77.5 reads 77.50. The
// closing newline belongs to the document and counts in its length.
const std::string sExampleJson =
    "{\"branch_current\":{\"c0\":0.520,\"c1\":0.0,\"c2\":0.350,\"c3\":0.0,\"c4\":0.0,\"c5\":0.0,"
    "\"c6\":0.360,\"c7\":0.0},\"branch_energy\":{\"e0\":300.250,\"e1\":0.0,\"e2\":210.0,"
    "\"e3\":0.0,\"e4\":0.0,\"e5\":0.0,\"e6\":1010.250,\"e7\":0.0},\"current\":1.230,"
    "\"degree_c\":25.30,\"degree_h\":77.50,\"energy\":1520.50,\"humidity\":45.0,\"power\":270.0,"
    "\"tflag\":1,\"voltage\":220.50}\n";
// Without a tflag of 1 the members degree_c, degree_h and humidity are left out, not shown as
// zero.
const std::string sEmptyJson =
    "{\"branch_current\":{\"c0\":0.0,\"c1\":0.0,\"c2\":0.0,\"c3\":0.0,\"c4\":0.0,\"c5\":0.0,"
    "\"c6\":0.0,\"c7\":0.0},\"branch_energy\":{\"e0\":0.0,\"e1\":0.0,\"e2\":0.0,\"e3\":0.0,"
    "\"e4\":0.0,\"e5\":0.0,\"e6\":0.0,\"e7\":0.0},\"current\":0.0,\"energy\":0.0,\"power\":0.0,"
    "\"tflag\":0,\"voltage\":0.0}\n";

// The same values as in sExampleFrame, already split into keys, so the channel can be tested
// without a connection. The flag is a parameter because it decides whether t, f and h are shown.
FieldMap exampleFields(const std::string& tflag)
{
    return {{"p", "270"},    {"v", "22050"}, {"c", "123"},      {"c0", "0.52"},   {"c1", "0"},
            {"c2", "0.35"},  {"c3", "0"},    {"c4", "0"},       {"c5", "0"},      {"c6", "0.36"},
            {"c7", "0"},     {"e", "1520.5"}, {"e0", "300.25"}, {"e1", "0"},      {"e2", "210"},
            {"e3", "0"},     {"e4", "0"},    {"e5", "0"},       {"e6", "1010.25"}, {"e7", "0"},
            {"tflag", tflag}, {"t", "253"},  {"f", "77.5"},     {"h", "45"}};
}

// The map is taken by value because test parameters are const; the copy gives ParsePVCInfo a map
// of its own. A fresh channel for each call keeps one case from seeing the values of another.
std::string jsonOf(FieldMap fields)
{
    CPvcChannel channel;
    channel.ParsePVCInfo(fields, "dev-01");
    std::string json;
    channel.GetPVCJson(json);
    return json;
}
}  // namespace

// ---- the record and its document, on the channel alone ----

struct DocumentCase {
    const char* name;
    FieldMap fields;
    std::string json;
    // Stated apart from the text, so an accidental edit of the expected document also shows up as
    // a wrong length. The buffer tests rely on the 324.
    std::size_t nLength;
};

void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

class PvcDocuments : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(PvcDocuments, RenderByteForByte)
{
    std::string json = jsonOf(GetParam().fields);
    EXPECT_EQ(json, GetParam().json);
    EXPECT_EQ(json.size(), GetParam().nLength);
}

// Dropping the sensor members saves 17 + 17 + 16 = 50 bytes with their commas, which is why the
// same values give 324 bytes with flag 1 and 274 with flag 0.
INSTANTIATE_TEST_SUITE_P(
    Pvc, PvcDocuments,
    ::testing::Values(
        DocumentCase{"WorkedExample", exampleFields("1"), sExampleJson, 324},
        DocumentCase{"NoKeys", {}, sEmptyJson, 246},
        DocumentCase{"WorkedExampleWithoutSensor", exampleFields("0"),
                     "{\"branch_current\":{\"c0\":0.520,\"c1\":0.0,\"c2\":0.350,\"c3\":0.0,"
                     "\"c4\":0.0,\"c5\":0.0,\"c6\":0.360,\"c7\":0.0},\"branch_energy\":{"
                     "\"e0\":300.250,\"e1\":0.0,\"e2\":210.0,\"e3\":0.0,\"e4\":0.0,\"e5\":0.0,"
                     "\"e6\":1010.250,\"e7\":0.0},\"current\":1.230,\"energy\":1520.50,"
                     "\"power\":270.0,\"tflag\":0,\"voltage\":220.50}\n",
                     274}),
    [](const ::testing::TestParamInfo<DocumentCase>& p) { return std::string(p.param.name); });

struct ValueCase {
    const char* name;
    FieldMap fields;
    std::vector<std::string> present;  // members expected exactly so in the document
    std::vector<std::string> absent;   // texts that must not appear
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class PvcValues : public ::testing::TestWithParam<ValueCase> {};

// Each text is searched for anywhere in the document, so a case names just the members it is
// about. The whole document is added to a failure message.
TEST_P(PvcValues, AreConvertedAndScaled)
{
    std::string json = jsonOf(GetParam().fields);
    for (const std::string& member : GetParam().present)
        EXPECT_NE(json.find(member), std::string::npos) << member << " in " << json;
    for (const std::string& text : GetParam().absent)
        EXPECT_EQ(json.find(text), std::string::npos) << text << " in " << json;
}

// Bare names without quotes or values, so a sensor member is found whatever number it carries.
const std::vector<std::string> kNoSensor = {"degree_c", "degree_h", "humidity"};

// Total voltage and current are divided by 100 and Celsius by 10; c0 is not scaled, so 123 stays
// 123.0 and must not leak into "current". Numbers are read up to the first character that does not
// fit: "12.5A" gives 12.5 and "abc" gives 0. The flag is read as an integer, so "1.9" counts as 1
// and shows the sensor, while 2 and -1 are stored but hide it.
INSTANTIATE_TEST_SUITE_P(
    Pvc, PvcValues,
    ::testing::Values(
        ValueCase{"VoltageInHundredths", {{"v", "22050"}}, {"\"voltage\":220.50"}, {}},
        ValueCase{"CurrentInHundredths", {{"c", "123"}}, {"\"current\":1.230"}, {}},
        ValueCase{"OutletCurrentAsSent", {{"c0", "123"}}, {"\"c0\":123.0", "\"current\":0.0"}, {}},
        ValueCase{"OutletEnergyAsSent", {{"e7", "42.25"}}, {"\"e7\":42.250"}, {}},
        ValueCase{"EnergyAsSent", {{"e", "1520.5"}}, {"\"energy\":1520.50"}, {}},
        ValueCase{"CelsiusInTenths",
                  {{"tflag", "1"}, {"t", "253"}, {"f", "77.5"}, {"h", "45"}},
                  {"\"degree_c\":25.30", "\"degree_h\":77.50", "\"humidity\":45.0"},
                  {}},
        ValueCase{"SensorFlagWithoutReadings",
                  {{"tflag", "1"}},
                  {"\"degree_c\":0.0", "\"degree_h\":0.0", "\"humidity\":0.0"},
                  {}},
        ValueCase{"NumericPrefix", {{"p", "12.5A"}}, {"\"power\":12.50"}, {}},
        ValueCase{"LeadingBlanks", {{"p", "  7"}}, {"\"power\":7.0"}, {}},
        ValueCase{"NotANumber", {{"p", "abc"}}, {"\"power\":0.0"}, {}},
        ValueCase{"NegativeValue", {{"p", "-3"}}, {"\"power\":-3.0"}, {}},
        ValueCase{"FlagReadAsInteger", {{"tflag", "1.9"}, {"t", "1"}},
                  {"\"tflag\":1", "\"degree_c\":0.10"}, {}},
        ValueCase{"FlagTwoHidesSensor", {{"tflag", "2"}, {"t", "253"}}, {"\"tflag\":2"}, kNoSensor},
        ValueCase{"FlagMinusOneHidesSensor", {{"tflag", "-1"}, {"h", "45"}}, {"\"tflag\":-1"},
                  kNoSensor},
        ValueCase{"KeysAreCaseSensitive", {{"P", "5"}, {"C0", "9"}, {"TFLAG", "1"}},
                  {"\"power\":0.0", "\"c0\":0.0", "\"tflag\":0"}, kNoSensor},
        ValueCase{"OtherKeysIgnored", {{"x", "1"}, {"c8", "3"}}, {}, {"\"x\"", "c8"}}),
    [](const ::testing::TestParamInfo<ValueCase>& p) { return std::string(p.param.name); });

TEST(Pvc, EveryReportReplacesTheWholeRecord)
{
    CPvcChannel channel;
    FieldMap first = exampleFields("1");
    channel.ParsePVCInfo(first, "dev-01");
    // Just one key: the other values of the first report must fall back to zero, and its sensor
    // members must vanish because the flag is zero again.
    FieldMap second = {{"p", "5"}};
    channel.ParsePVCInfo(second, "dev-01");
    std::string json;
    channel.GetPVCJson(json);
    std::string expected = sEmptyJson;
    // The 11 characters replaced are "power" with its quotes (7), the colon (1) and 0.0 (3).
    expected.replace(expected.find("\"power\":0.0"), 11, "\"power\":5.0");
    EXPECT_EQ(json, expected);
}

// ---- requests end to end ----

namespace {
// The strings are copies, so a test can read them after the callback has returned. The length is
// kept as it was passed, to be compared with the text.
struct Delivery {
    std::string id;
    std::string text;
    int nLength;
    int nListResult;  // pdu_get_device_list called from inside the callback
};

// What the telemetry callback received, shared with the connection's thread.
class CDeliveries {
public:
    void add(Delivery delivery)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(std::move(delivery));
        }
        // Notifying after the inner block has released the mutex lets the woken thread take it at
        // once.
        m_cv.notify_all();
    }
    // Returns false if fewer than n deliveries have come within three seconds. More than n also
    // counts as success, so a test that needs an exact number checks the size afterwards.
    bool waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, 3s, [&] { return m_items.size() >= n; });
    }
    // Hands out a copy made under the lock, so the caller can walk through it while the
    // connection's thread may still add to the original.
    std::vector<Delivery> items()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Delivery> m_items;
};

// Global because the callback is a plain function without a context argument. Nothing empties it,
// so its count runs on through the whole test program; another test that gets deliveries must
// count from what is already there.
CDeliveries g_deliveries;

void onTelemetry(const char* id, const char* text, int length)
{
    char list[1024];
    int nListLength = sizeof list;
    // Calls back into the library on purpose: if the library held a lock that this call needs, the
    // delivery would never be recorded. The length goes in as the size of the buffer.
    int nListResult = pdu_get_device_list(list, &nListLength);
    // Added last, so a waiting test finds the delivery with its list result already in place.
    g_deliveries.add({id, text, length, nListResult});
}

struct BlockResult {
    int nResult;
    // Goes in as the capacity and comes back as whatever the call stored there.
    int nLength;
    std::string bytes;  // the buffer and one guard byte past it
};

std::string reportBody(int nPower) { return "PVC_Info p='" + std::to_string(nPower) + "'"; }
// The ".0," at the end keeps one power from matching another: the member for 2 is not found in a
// document with 20 or 21.
std::string powerMember(int nPower) { return "\"power\":" + std::to_string(nPower) + ".0,"; }
}  // namespace

// Blocking requests run on a thread of their own while the test thread answers as the device.
// Tests that have no answer to wait for watch the record through WaitForRecord instead. Reports
// carry different power values, so a document shows which report it came from.
class Telemetry : public LoggedInFixture {
protected:
    // A blocking request on a host thread of its own, into a buffer of nCapacity bytes that
    // starts filled with 'x', followed by one more 'x' that must stay untouched.
    static std::future<BlockResult> Request(int nCapacity, const char* id = "dev-01")
    {
        return std::async(std::launch::async, [nCapacity, id] {
            // For a capacity of 100 the string has 101 bytes and the last, at index 100, is the
            // guard. The call is told 100, so a changed guard means it wrote too far.
            BlockResult r{0, nCapacity, std::string(static_cast<std::size_t>(nCapacity) + 1, 'x')};
            r.nResult = pdu_get_pvc_block(id, &r.bytes[0], &r.nLength);
            return r;
        });
    }

    // The telemetry record of dev-01 as a host request would render it now.
    static std::string RecordJson()
    {
        std::string json;
        CPduMan::GetInstance()->FindDevice("dev-01")->m_pvc.GetPVCJson(json);
        return json;
    }

    // The run log on the console only, written on the calling thread, captured until
    // StopConsoleLog returns what it printed.
    static void StartConsoleLog()
    {
        // Capturing starts before the log does, so its first line is caught too. GoogleTest allows
        // one capture of stdout at a time, so each start needs its StopConsoleLog before the next.
        testing::internal::CaptureStdout();
        initlog("/tmp", 10, 1, 10, true, true, false);
    }
    static std::string StopConsoleLog()
    {
        // The log is stopped before the capture is read, so no line of it can come after the text
        // was taken.
        stoplog();
        return testing::internal::GetCapturedStdout();
    }

    // Polls until the report with this power has been stored. This is how a test knows that a
    // report was handled when neither a request nor a callback tells it.
    static bool WaitForRecord(int nPower)
    {
        return WaitUntil(
            [nPower] { return RecordJson().find(powerMember(nPower)) != std::string::npos; });
    }
};

struct BufferCase {
    const char* name;
    int nCapacity;
    int nResult;
    int nLength;           // *len afterwards
    std::string expected;  // the buffer and its guard byte afterwards
};

void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

class TelemetryBuffers : public Telemetry, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(TelemetryBuffers, WorkedExampleIsCopiedByTheLengthRules)
{
    auto result = Request(GetParam().nCapacity);
    EXPECT_EQ(m_pDevice->ReadFrame(), sRequest);
    // sExampleFrame is already a complete frame, so it goes out through Send with its own newline;
    // SendFrame would wrap it again.
    m_pDevice->Send(sExampleFrame + "\n");
    BlockResult r = result.get();
    EXPECT_EQ(r.nResult, GetParam().nResult);
    EXPECT_EQ(r.nLength, GetParam().nLength);
    EXPECT_EQ(r.bytes, GetParam().expected);
}

// With 324 bytes the document fills the buffer and no NUL follows. With more room the rest is
// filled with NULs, 752 - 324 = 428 of them in the third case, and the length stays at the
// capacity, not at 324. If the document does not fit, the buffer is left untouched and the length
// becomes the 324 that are needed.
INSTANTIATE_TEST_SUITE_P(
    Telemetry, TelemetryBuffers,
    ::testing::Values(
        BufferCase{"ExactFitHasNoNul", 324, PDU_OK, 324, sExampleJson + "x"},
        BufferCase{"OneMoreHasNul", 325, PDU_OK, 325, sExampleJson + std::string(1, '\0') + "x"},
        BufferCase{"LargestDocumentFits", 752, PDU_OK, 752,
                   sExampleJson + std::string(752 - 324, '\0') + "x"},
        BufferCase{"TooSmallGivesNeededLength", 100, PDU_E_BUFFER, 324, std::string(101, 'x')},
        BufferCase{"OneShort", 323, PDU_E_BUFFER, 324, std::string(324, 'x')}),
    [](const ::testing::TestParamInfo<BufferCase>& p) { return std::string(p.param.name); });

TEST_F(Telemetry, EmptyReportAnswersWithTheZeroDocumentAndLogsIt)
{
    StartConsoleLog();
    // 246 is the exact size of the zero document, so the guard byte follows it directly.
    auto result = Request(246);
    EXPECT_EQ(m_pDevice->ReadFrame(), sRequest);
    m_pDevice->SendFrame("PVC_Info");
    BlockResult r = result.get();
    // Stopped after the request has returned, so the lines it logged are in the captured text.
    std::string log = StopConsoleLog();
    EXPECT_EQ(r.nResult, PDU_OK);
    EXPECT_EQ(r.bytes, sEmptyJson + "x");
    auto wait = log.find("]:sem_timedwait:1\n");
    auto success = log.find("]:get pvc success\n");
    auto document = log.find("]:PVCJson:" + sEmptyJson);
    ASSERT_NE(wait, std::string::npos) << log;
    ASSERT_NE(success, std::string::npos) << log;
    ASSERT_NE(document, std::string::npos) << log;
    // Positions in the text stand for time: first the end of the wait, then the success, then the
    // document.
    EXPECT_LT(wait, success);
    EXPECT_LT(success, document);
}

TEST_F(Telemetry, ArgumentsAreCheckedBeforeAnythingIsSent)
{
    char buffer[800];
    int nLength = sizeof buffer;
    EXPECT_EQ(pdu_get_pvc_block(nullptr, buffer, &nLength), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_get_pvc_block("dev-01", nullptr, &nLength), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_get_pvc_block("dev-01", buffer, nullptr), PDU_E_NULL_LENGTH);
    // A length of zero or less is refused and left as it was, unlike a positive one that is too
    // small, which is replaced by the needed length.
    for (int nBad : {0, -1}) {
        nLength = nBad;
        EXPECT_EQ(pdu_get_pvc_block("dev-01", buffer, &nLength), PDU_E_BUFFER);
        EXPECT_EQ(nLength, nBad);
    }
    // The loop leaves -1 behind; without a valid length the next call could fail for the buffer
    // instead of the unknown device.
    nLength = sizeof buffer;
    EXPECT_EQ(pdu_get_pvc_block("dev-02", buffer, &nLength), PDU_E_NO_DEVICE);
    // With both arguments null, the code for the id wins over the one for the callback.
    EXPECT_EQ(pdu_get_pvc_noblock(nullptr, nullptr), PDU_E_NULL_ARG);
    EXPECT_EQ(pdu_get_pvc_noblock("dev-01", nullptr), PDU_E_NULL_CALLBACK);
    EXPECT_EQ(pdu_get_pvc_noblock("dev-02", onTelemetry), PDU_E_NO_DEVICE);
    // One look at the end covers the calls above: the device was connected throughout and would
    // have received a request from any of them.
    EXPECT_EQ(m_pDevice->ReadFor(200ms), "");
}

TEST_F(Telemetry, RegisteredButOfflineDeviceIsNotAsked)
{
    // Clears the flag by hand while the device stays registered and its connection open, so a
    // request sent by mistake would still reach the fake device and be seen below.
    CPduMan::GetInstance()->FindDevice("dev-01")->m_bOnline = false;
    char buffer[800];
    int nLength = sizeof buffer;
    EXPECT_EQ(pdu_get_pvc_block("dev-01", buffer, &nLength), PDU_E_OFFLINE);
    EXPECT_EQ(pdu_get_pvc_noblock("dev-01", onTelemetry), PDU_E_OFFLINE);
    EXPECT_EQ(m_pDevice->ReadFor(200ms), "");
}

// A plain TEST without the fixture, so no service is started here. Both calls must then report an
// unknown device.
TEST(TelemetryStopped, UnknownDeviceBeforeTheStart)
{
    char buffer[800];
    int nLength = sizeof buffer;
    EXPECT_EQ(pdu_get_pvc_block("dev-01", buffer, &nLength), PDU_E_NO_DEVICE);
    EXPECT_EQ(pdu_get_pvc_noblock("dev-01", onTelemetry), PDU_E_NO_DEVICE);
}

// A report with a wrong check value is no report at all.
TEST_F(Telemetry, NoValidAnswerTimesOutAfterThreeSeconds)
{
    StartConsoleLog();
    auto start = Clock::now();
    auto result = Request(800);
    EXPECT_EQ(m_pDevice->ReadFrame(), sRequest);
    // Sent raw because the check value has to be wrong. The request must go on waiting as if
    // nothing had come.
    m_pDevice->Send("START PVC_Info p='1' check='0' END\n");
    EXPECT_EQ(result.get().nResult, PDU_E_TIMEOUT);
    auto waited = Clock::now() - start;
    std::string log = StopConsoleLog();
    EXPECT_GE(waited, 2900ms);
    EXPECT_LT(waited, 6000ms);
    // The log shows 0 when the wait ran out, where an answered request logs 1.
    EXPECT_NE(log.find("]:sem_timedwait:0\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("get pvc success"), std::string::npos) << log;
}

TEST_F(Telemetry, DeviceThatLeavesDuringTheWaitEndsTheRequestAtOnce)
{
    auto result = Request(800);
    EXPECT_EQ(m_pDevice->ReadFrame(), sRequest);
    // Measured from just before the connection drops. The code is that of a timeout, so a result
    // within a second is what shows that the full three seconds were not waited out.
    auto start = Clock::now();
    m_pDevice->Reset();
    EXPECT_EQ(result.get().nResult, PDU_E_TIMEOUT);
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_TRUE(WaitRegistered("dev-01", false));
}

TEST_F(Telemetry, CallbackReceivesEveryReportUntilABlockingRequest)
{
    ASSERT_EQ(pdu_get_pvc_noblock("dev-01", onTelemetry), PDU_OK);
    EXPECT_EQ(m_pDevice->ReadFrame(), sRequest);
    m_pDevice->Send(sExampleFrame + "\n");
    // A second report without a second request: the callback stays registered and gets this one
    // too.
    m_pDevice->SendFrame("PVC_Info");
    ASSERT_TRUE(g_deliveries.waitFor(2));
    std::vector<Delivery> got = g_deliveries.items();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, "dev-01");
    EXPECT_EQ(got[0].text, sExampleJson);
    EXPECT_EQ(got[0].nLength, 324);
    EXPECT_EQ(got[1].text, sEmptyJson);
    EXPECT_EQ(got[1].nLength, 246);
    EXPECT_EQ(got[0].nListResult, PDU_OK);  // the callback could call into the library

    // A blocking request ends callback mode. Report 3 answers it and must not reach the callback
    // either.
    auto result = Request(800);
    EXPECT_EQ(m_pDevice->ReadFrame(), sRequest);
    m_pDevice->SendFrame(reportBody(3));
    BlockResult r = result.get();
    EXPECT_EQ(r.nResult, PDU_OK);
    EXPECT_NE(r.bytes.find(powerMember(3)), std::string::npos);
    m_pDevice->SendFrame(reportBody(4));  // blocking mode now: no callback
    // Waiting for the record first makes the count below meaningful; without it the check could
    // pass before report 4 had been handled.
    ASSERT_TRUE(WaitForRecord(4));
    EXPECT_EQ(g_deliveries.items().size(), 2u);
}

TEST_F(Telemetry, LateReportNeverAnswersTheNextRequest)
{
    auto first = Request(800);
    EXPECT_EQ(m_pDevice->ReadFrame(), sRequest);
    ASSERT_EQ(first.get().nResult, PDU_E_TIMEOUT);
    m_pDevice->SendFrame(reportBody(1));  // late: nobody waits for it any more

    auto second = Request(800);
    EXPECT_EQ(m_pDevice->ReadFrame(), sRequest);
    // The late report must not leave an answer behind, which would end this request at once with
    // the old values.
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    m_pDevice->SendFrame(reportBody(2));
    BlockResult r = second.get();
    EXPECT_EQ(r.nResult, PDU_OK);
    EXPECT_NE(r.bytes.find(powerMember(2)), std::string::npos);
}

TEST_F(Telemetry, UnsolicitedReportsDoNotEndTheConnection)
{
    // Powers run from 1 to 20 in the order sent, so once the record shows 20 the earlier reports
    // have been handled too.
    for (int i = 1; i <= 20; ++i) m_pDevice->SendFrame(reportBody(i));
    ASSERT_TRUE(WaitForRecord(20));
    EXPECT_TRUE(IsRegistered("dev-01"));

    auto result = Request(800);
    EXPECT_EQ(m_pDevice->ReadFrame(), sRequest);
    // Had the twenty reports been saved up as answers, this request would be finished already. It
    // must wait for the one sent after its own frame.
    EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);
    m_pDevice->SendFrame(reportBody(21));
    BlockResult r = result.get();
    EXPECT_EQ(r.nResult, PDU_OK);
    EXPECT_NE(r.bytes.find(powerMember(21)), std::string::npos);
}

TEST_F(Telemetry, RequestsToOneDeviceTakeTurns)
{
    auto first = Request(800);
    EXPECT_EQ(m_pDevice->ReadFrame(), sRequest);
    auto second = Request(800);
    EXPECT_EQ(m_pDevice->ReadFor(200ms), "");  // the second waits for the first's answer
    m_pDevice->SendFrame(reportBody(1));
    // The second request goes out after the first has its answer.
    EXPECT_EQ(m_pDevice->ReadFrame(), sRequest);
    m_pDevice->SendFrame(reportBody(2));
    BlockResult r1 = first.get();
    BlockResult r2 = second.get();
    // The record holds just the latest report, so the first call must have rendered its document
    // before the turn passes on; otherwise it could show power 2.
    EXPECT_NE(r1.bytes.find(powerMember(1)), std::string::npos);
    EXPECT_NE(r2.bytes.find(powerMember(2)), std::string::npos);
}

TEST_F(Telemetry, RequestsToAnotherDeviceDoNotWait)
{
    CFakeDevice other(m_nPort);
    ASSERT_EQ(other.Login("dev-02"), "Login Successful");
    ASSERT_TRUE(WaitRegistered("dev-02"));
    auto slow = Request(800);
    EXPECT_EQ(m_pDevice->ReadFrame(), sRequest);
    auto fast = Request(800, "dev-02");
    EXPECT_EQ(other.ReadFrame(), sRequest);
    other.SendFrame(reportBody(2));
    EXPECT_EQ(fast.get().nResult, PDU_OK);
    // The first device has still not answered when the second request is done, so one waiting
    // device does not hold up another.
    EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
    m_pDevice->SendFrame(reportBody(1));
    EXPECT_EQ(slow.get().nResult, PDU_OK);
}
