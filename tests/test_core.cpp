// The connection core as devices and hosts see it, whatever serves the sockets: a connection past
// its source's share of the pre-login places is closed at once while those within the bounds
// wait and are served when a slot frees; a host callback that blocks holds back its own device's
// next frames and nobody else's requests; and a stop with thousands of connections and callers
// waiting returns every caller within its timeout and lets the next start serve again. Each
// runs against the service on loopback with scripted fake devices, bounded in time.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "AnsweringDevice.h"
#include "CallbackLog.h"
#include "FakeDevice.h"
#include "ServiceFixture.h"
#include "SimProcess.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
const std::string sReply = "Login Successful";
const std::array<int, 8> kOutlet1 = {1, 0, 0, 0, 0, 0, 0, 0};

// The environment a start reads its limits from; set for one test, removed after it.
class CLimits {
public:
    explicit CLimits(std::vector<std::pair<const char*, int>> limits) : m_vLimits(std::move(limits))
    {
        for (const auto& [name, value] : m_vLimits) ::setenv(name, std::to_string(value).c_str(), 1);
    }
    ~CLimits()
    {
        for (const auto& limit : m_vLimits) ::unsetenv(limit.first);
    }

private:
    std::vector<std::pair<const char*, int>> m_vLimits;
};

// The run log in a directory of the test's own, each line written before writelog returns.
class CTestRunLog {
public:
    CTestRunLog()
    {
        char name[] = "/tmp/pdulink-core-XXXXXX";
        if (::mkdtemp(name)) m_sDir = name;
        initlog(m_sDir.c_str(), 10, 1, 2, true, false, true);
    }
    ~CTestRunLog()
    {
        stoplog();
        std::remove((m_sDir + "/runlog.txt").c_str());
        ::rmdir(m_sDir.c_str());
    }
    std::string text() const
    {
        std::ifstream file(m_sDir + "/runlog.txt");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

private:
    std::string m_sDir;
};
}  // namespace

// Two device slots, four pre-login places in all and two per source address.
class CoreAdmission : public ServiceFixture {
protected:
    CLimits m_limits{{{"PDULINK_MAX_CONNECTIONS", 2},
                      {"PDULINK_MAX_PRELOGIN", 4},
                      {"PDULINK_MAX_PRELOGIN_PER_SOURCE", 2}}};
    CTestRunLog m_log;
};

// Both slots taken, a source fills its share of the places with idle connections: its next
// connection is closed at once, and the run log says why. A device's login meanwhile waits,
// unanswered, and is served the moment a logged-in device leaves.
TEST_F(CoreAdmission, PastTheSourceShareClosedAtOnceWithinTheBoundsServedWhenASlotFrees)
{
    CAnsweringDevice first(m_nPort, "dev-01");
    CAnsweringDevice second(m_nPort, "dev-02");
    ASSERT_TRUE(WaitRegistered("dev-01"));
    ASSERT_TRUE(WaitRegistered("dev-02"));

    std::vector<std::unique_ptr<CFakeDevice>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<CFakeDevice>(m_nPort, "127.0.0.2"));
        idle.back()->Send("S\n");
    }
    EXPECT_TRUE(idle[2]->WaitClosed(500ms));
    EXPECT_TRUE(WaitUntil([&] {
        return m_log.text().find("connection from 127.0.0.2 refused: too many connections not "
                                 "logged in") != std::string::npos;
    })) << m_log.text();

    CFakeDevice third(m_nPort);
    third.SendFrame(CFakeDevice::LoginBody("dev-03", "ops", "secret"));
    EXPECT_EQ(third.ReadBytes(sReply.size(), 300ms), "");
    EXPECT_FALSE(IsRegistered("dev-03"));

    first.reset();
    EXPECT_EQ(third.ReadBytes(sReply.size(), 3000ms), sReply);
    EXPECT_TRUE(WaitRegistered("dev-03"));
    EXPECT_TRUE(WaitRegistered("dev-01", false));
    EXPECT_EQ(pdu_set_switch("dev-02", kOutlet1.data(), 1), PDU_OK);
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(idle[i]->WaitClosed(10ms)) << i;
}

namespace {
// A host callback that blocks until the test releases it (at most 10 s): it records each call,
// then waits. Called on the library's threads; the test thread releases it.
struct BlockingCallback {
    std::mutex mutex;
    std::condition_variable cv;
    bool bReleased = false;
    CCallbackLog log;

    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        bReleased = false;
        log.clear();
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            bReleased = true;
        }
        cv.notify_all();
    }
    void block()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, 10s, [this] { return bReleased; });
    }
};
BlockingCallback g_blocking;

void onBlocking(const char* id, const char* text, int length)
{
    g_blocking.log.record(id, text, length);
    g_blocking.block();
}

struct BlockingCase {
    const char* name;
    bool bTelemetry;          // a telemetry callback (else a warning callback)
    std::string sFirst;       // the frame bodies dev-01 sends, one after the other
    std::string sSecond;
    std::string sFirstMark;   // what the callback's text for each holds
    std::string sSecondMark;
};

// The case's name in test listings, not its bytes.
void PrintTo(const BlockingCase& c, std::ostream* out) { *out << c.name; }
}  // namespace

class CoreCallbacks : public ServiceFixture, public ::testing::WithParamInterface<BlockingCase> {
protected:
    void SetUp() override
    {
        g_blocking.reset();
        ServiceFixture::SetUp();
    }
    void TearDown() override
    {
        g_blocking.release();
        ServiceFixture::TearDown();
    }
};

// dev-01's callback blocks on its first report or warning. Meanwhile dev-02 is switched and its
// telemetry read, both answered; dev-01's second frame, already sent, is delivered only after
// the callback returns, and in order.
TEST_P(CoreCallbacks, BlockedCallbackHoldsItsDeviceOnlyAndItsNextFrameWaits)
{
    const BlockingCase& c = GetParam();
    auto blocked = LogIn("dev-01");
    ASSERT_TRUE(blocked);
    CAnsweringDevice other(m_nPort, "dev-02");
    other.answerTelemetry("PVC_Info p='7'");
    ASSERT_TRUE(WaitRegistered("dev-02"));
    if (c.bTelemetry) {
        ASSERT_EQ(pdu_get_pvc_noblock("dev-01", onBlocking), PDU_OK);
        EXPECT_NE(blocked->ReadFrame().find("PVC_get"), std::string::npos);
    } else {
        ASSERT_EQ(pdu_set_war_callback("dev-01", onBlocking), PDU_OK);
    }
    blocked->SendFrame(c.sFirst);
    ASSERT_EQ(g_blocking.log.waitFor(1).size(), 1u);
    blocked->SendFrame(c.sSecond);

    EXPECT_EQ(pdu_set_switch("dev-02", kOutlet1.data(), 1), PDU_OK);
    std::vector<char> report(4096);
    int length = static_cast<int>(report.size());
    EXPECT_EQ(pdu_get_pvc_block("dev-02", report.data(), &length), PDU_OK);
    EXPECT_NE(std::string(report.data()).find("\"power\":7.0,"), std::string::npos);
    EXPECT_EQ(g_blocking.log.waitFor(2, 200ms).size(), 1u);

    g_blocking.release();
    auto calls = g_blocking.log.waitFor(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].sText.find(c.sFirstMark), std::string::npos) << calls[0].sText;
    EXPECT_NE(calls[1].sText.find(c.sSecondMark), std::string::npos) << calls[1].sText;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CoreCallbacks,
    ::testing::Values(BlockingCase{"Telemetry", true, "PVC_Info p='1'", "PVC_Info p='2'",
                                   "\"power\":1.0,", "\"power\":2.0,"},
                      BlockingCase{"Warning", false, "warnning A n='1'", "warnning B n='2'",
                                   "\"n\":\"1\"", "\"n\":\"2\""}),
    [](const auto& param) { return std::string(param.param.name); });

namespace {
// Connections for the stop test: 3,000 where the open-file limit allows (the service holds one
// descriptor per connection; the devices run in a child process with descriptors of their own).
// Under ThreadSanitizer 2,000: each thread start there costs more the more threads live, and a
// core with a thread per connection would spend a minute starting 3,000.
#if defined(__SANITIZE_THREAD__)
constexpr rlim_t nSwarmWanted = 2000;
#else
constexpr rlim_t nSwarmWanted = 3000;
#endif

int swarmSize()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<int>(std::min<rlim_t>(nSwarmWanted, limit.rlim_cur > 512 ? limit.rlim_cur - 256 : 256));
}

std::string swarmId(int i)
{
    char id[32];
    std::snprintf(id, sizeof id, "swarm-%05d", i);
    return id;
}

struct Call {
    int nResult;
    Clock::duration took;
};

// One host call on a thread of its own: a switch, or a telemetry read.
std::future<Call> callOnce(const std::string& id, bool bSwitch)
{
    return std::async(std::launch::async, [id, bSwitch] {
        auto start = Clock::now();
        int result = 0;
        if (bSwitch) {
            result = pdu_set_switch(id.c_str(), kOutlet1.data(), 1);
        } else {
            std::vector<char> report(4096);
            int length = static_cast<int>(report.size());
            result = pdu_get_pvc_block(id.c_str(), report.data(), &length);
        }
        return Call{result, Clock::now() - start};
    });
}
}  // namespace

class CoreStop : public ServiceFixture {
protected:
    const int m_nSwarm = swarmSize();
    CLimits m_limits{{{"PDULINK_MAX_CONNECTIONS", m_nSwarm + 16}}};
};

// Thousands of devices that never answer, host threads waiting on some of them and on four
// mute devices that show their requests arrived: the stop ends every wait (no caller outlives
// its 3 s), returns promptly, and the next start serves a device again.
TEST_F(CoreStop, ThousandsOfConnectionsAndWaitingCallersStopAndStartAgain)
{
    CSimProcess swarm(DEVICE_SWARM, {std::to_string(m_nPort), std::to_string(m_nSwarm)});
    ASSERT_TRUE(swarm.WaitFor("online " + std::to_string(m_nSwarm), 120s)) << swarm.Output();
    std::vector<std::unique_ptr<CAnsweringDevice>> mute;
    for (int i = 0; i < 4; ++i)
        mute.push_back(std::make_unique<CAnsweringDevice>(m_nPort, "mute-" + std::to_string(i), false));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(WaitRegistered("mute-" + std::to_string(i)));

    std::vector<std::future<Call>> muteCalls, swarmCalls;
    for (int i = 0; i < 8; ++i) {
        muteCalls.push_back(callOnce("mute-" + std::to_string(i / 2), i % 2 == 0));
        swarmCalls.push_back(callOnce(swarmId(i * (m_nSwarm / 8)), i % 2 == 0));
    }
    for (auto& device : mute) ASSERT_TRUE(device->waitCommands(2, 2s));

    const auto stopStart = Clock::now();
    pdu_stopsrv();
    EXPECT_LT(Clock::now() - stopStart, 10s);
    for (auto& call : muteCalls) {
        Call done = call.get();
        EXPECT_EQ(done.nResult, PDU_E_TIMEOUT);
        EXPECT_LT(done.took, 3500ms);
    }
    for (auto& call : swarmCalls) {
        Call done = call.get();
        EXPECT_TRUE(done.nResult == PDU_E_TIMEOUT || done.nResult == PDU_E_NO_DEVICE)
            << done.nResult;
        EXPECT_LT(done.took, 3500ms);
    }
    std::array<char, 64> list{};
    EXPECT_TRUE(WaitUntil(
        [&] {
            int length = static_cast<int>(list.size());
            return pdu_get_device_list(list.data(), &length) == PDU_E_NO_DEVICES;
        },
        10s));
    mute.clear();

    ASSERT_TRUE(StartOnAnyPort());
    CAnsweringDevice again(m_nPort, "dev-09");
    ASSERT_TRUE(WaitRegistered("dev-09"));
    EXPECT_EQ(pdu_set_switch("dev-09", kOutlet1.data(), 1), PDU_OK);
}
