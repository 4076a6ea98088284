// pdusim end to end: the simulator runs as a child process, against the service, and against a
// scripted host for exactly what a simulated device writes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "CallbackLog.h"
#include "DeviceConnection.h"
#include "FakeDevice.h"
#include "PduMan.h"
#include "PubFun.h"
#include "ScriptedHost.h"
#include "ServiceFixture.h"
#include "SimProcess.h"

using namespace std::chrono_literals;

namespace {
using Args = std::vector<std::string>;
using Outlets = std::array<int, 8>;

// No run outlives its test, even one that fails before it stops the simulator.
const Args kBounded = {"--duration", "60"};
// Passed as options here. The password is a plain marker word, which lets a test search the
// simulator's output for it.
const Args kCredentials = {"--user", "ops", "--password", "secret"};

// Takes `first` by value and appends to that copy, so the shared constants kCredentials and
// kBounded stay unchanged and calls can be nested. Order matters: the options of `second` come
// after those of `first` on the command line.
Args join(Args first, const Args& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A 1 in `outlets` selects an outlet and a 0 leaves it alone; `action` is 1 for on and 0 for off.
// With outlets 1 and 3 on, {1,0,0,0,0,0,0,1} and action 0 leaves just outlet 3 on. The array is
// taken by value, so a braced list works and the library gets a writable buffer.
int Switch(const char* id, Outlets outlets, int action)
{
    return pdu_set_switch(id, outlets.data(), action);
}

Outlets States(const char* id)
{
    // Zeroed first because the result of the call is dropped: if the library writes nothing, the
    // caller sees eight outlets off rather than leftover memory.
    Outlets states{};
    pdu_get_switch(id, states.data());
    return states;
}

// The callback signature has no user pointer, so the recorder has to be reachable as a global.
// Warnings and telemetry reports have one each, which keeps the count that a test waits for free
// of the other kind.
CCallbackLog g_warnings;
void onWarning(const char* id, const char* text, int length)
{
    g_warnings.record(id, text, length);
}
CCallbackLog g_reports;
void onReport(const char* id, const char* text, int length) { g_reports.record(id, text, length); }

Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // A failed parse is reported as a test failure with the offending text, and the test goes on
    // with whatever value is left.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// The telemetry document of a blocking request, or null when the request failed.
Json::Value Telemetry(const char* id, int* pResult = nullptr)
{
    // nLength goes in holding the size of the buffer. The text is then read up to its terminating
    // zero, not by the returned length.
    char buf[1024];
    int nLength = sizeof buf;
    int nResult = pdu_get_pvc_block(id, buf, &nLength);
    if (pResult) *pResult = nResult;
    // The null value keeps callers simple: jsoncpp reads a missing member of it as 0, so a check
    // such as "current above 0" fails normally instead of crashing.
    return nResult == PDU_OK ? ParseJson(std::string(buf)) : Json::Value();
}

// Outlets 1 and 3 on, with the sensor, around 220 V: what the host sees is as consistent as
// what the device sent.
void ExpectConsistent(const Json::Value& doc)
{
    double dAmps = 0;
    double dKwh = 0;
    for (int i = 0; i < 8; ++i) {
        double dOutlet = doc["branch_current"]["c" + std::to_string(i)].asDouble();
        // Index 0 is outlet 1 and index 2 is outlet 3. Requiring equality checks both directions:
        // those two must draw current and the other six must read exactly zero.
        EXPECT_EQ(dOutlet > 0, i == 0 || i == 2) << i << ": " << dOutlet;
        dAmps += dOutlet;
        dKwh += doc["branch_energy"]["e" + std::to_string(i)].asDouble();
    }
    // The total may differ from the sum of the outlets by half a hundredth of an ampere, the error
    // of rounding it to two decimals.
    EXPECT_NEAR(doc["current"].asDouble(), dAmps, 0.005);
    EXPECT_NEAR(doc["energy"].asDouble(), dKwh, 1e-4);
    EXPECT_NEAR(doc["voltage"].asDouble(), 220, 5);
    // Power may lie up to a tenth below or above volts times amperes, plus 1 W so that a small
    // load is not failed by rounding. At 2 A the margin is 0.1 * 220 * 2 + 1 = 45.
    EXPECT_NEAR(doc["power"].asDouble(), doc["voltage"].asDouble() * dAmps, 0.1 * 220 * dAmps + 1);
    EXPECT_EQ(doc["tflag"].asInt(), 1);
    // degree_h is the same temperature in Fahrenheit: 24.0 gives 75.2. One decimal costs at most
    // 0.05 in rounding, and the extra 0.001 absorbs floating-point noise.
    EXPECT_NEAR(doc["degree_h"].asDouble(), doc["degree_c"].asDouble() * 9 / 5 + 32, 0.051);
    // A centre of 50 with a margin of 50 is simply the range 0 to 100.
    EXPECT_NEAR(doc["humidity"].asDouble(), 50, 50);
}

// Builds the id of the n-th simulated device under the default prefix, padded to four digits: 40
// becomes "dev-0040".
std::string Id(int n)
{
    char id[16];
    std::snprintf(id, sizeof id, "dev-%04d", n);
    return id;
}
}  // namespace

class Pdusim : public ServiceFixture {
protected:
    Args Host() const { return {"--host", "127.0.0.1", "--port", std::to_string(m_nPort)}; }

    // `extra` goes last so that a test can repeat an option set here. The DurationPassed case
    // relies on it: its "--duration 3" follows the "--duration 60" of kBounded and has to win.
    std::unique_ptr<CSimProcess> Run(const Args& extra)
    {
        return std::make_unique<CSimProcess>(PDUSIM, join(join(join(Host(), kCredentials),
                                                               kBounded), extra));
    }

    // Registered, and its first "iostate" report (total 8) has arrived, so the outlet states
    // the library holds are the device's own.
    static bool WaitReady(const std::string& id)
    {
        // Waiting for the report, not just for the login, matters to tests that compare outlet
        // states: registration can be seen before the device has told the library about its
        // outlets.
        return WaitUntil(
            [&] {
                Outlets states{};
                return pdu_get_switch(id.c_str(), states.data()) == 8;
            },
            10s);
    }
};

TEST_F(Pdusim, DevicesLogInWithTheGivenIdentity)
{
    auto sim =
        Run({"--count", "3", "--id-prefix", "rack", "--type", "7", "--device-name", "lab-3"});
    for (const char* id : {"rack-0001", "rack-0002", "rack-0003"}) {
        ASSERT_TRUE(WaitReady(id)) << sim->Output();
        auto device = CPduMan::GetInstance()->FindDevice(id);
        // The device's fields are shared with the service's threads, so they are read under the
        // global device mutex. The lock is released at the end of each round, before the next
        // WaitReady.
        std::lock_guard<std::recursive_mutex> lock(muDevice);
        EXPECT_EQ(device->m_sType, "7");
        EXPECT_EQ(device->m_sDevice, "lab-3");
        EXPECT_EQ(device->m_sUser, "ops");
    }
    EXPECT_TRUE(sim->WaitFor("rack-0003 logged in", 2s));
    // Stopped before the search for the password, so that the output examined covers the whole
    // run, shutdown included.
    EXPECT_EQ(sim->Stop(SIGTERM, 10s), 0);
    EXPECT_EQ(sim->Output().find("secret"), std::string::npos) << sim->Output();
}

TEST_F(Pdusim, CredentialsComeFromTheEnvironment)
{
    // Built directly instead of through Run, which would add --user and --password and hide
    // whether the environment was read.
    CSimProcess sim(PDUSIM, join(Host(), kBounded),
                    {"PDULINK_DEVICE_USER=ops", "PDULINK_DEVICE_PASSWORD=secret"});
    EXPECT_TRUE(WaitReady("dev-0001")) << sim.Output();
}

TEST_F(Pdusim, SwitchRoundTrips)
{
    auto sim = Run({"--count", "2"});
    ASSERT_TRUE(WaitReady("dev-0001")) << sim->Output();
    ASSERT_TRUE(WaitReady("dev-0002")) << sim->Output();
    EXPECT_EQ(Switch("dev-0001", {1, 0, 1, 0, 0, 0, 0, 0}, 1), PDU_OK);
    EXPECT_EQ(States("dev-0001"), (Outlets{1, 0, 1, 0, 0, 0, 0, 0}));
    // Outlet 8 is off already: only outlet 1 changes.
    EXPECT_EQ(Switch("dev-0001", {1, 0, 0, 0, 0, 0, 0, 1}, 0), PDU_OK);
    EXPECT_EQ(States("dev-0001"), (Outlets{0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(States("dev-0002"), Outlets{});
    // The io value is a bit mask with outlet n at bit n-1. Outlets 1 and 3 give 1 + 4 = 5. The
    // close below asks for 1 and 8, so 1 + 128 = 129: the mask carries the outlets requested, even
    // one that is already off.
    EXPECT_TRUE(sim->WaitFor("dev-0001 open io=5", 2s));
    EXPECT_TRUE(sim->WaitFor("dev-0001 close io=129", 2s));
}

// The library drops a connection after 15 silent seconds; heartbeats alone carry it past that.
TEST_F(Pdusim, HeartbeatsKeepDevicesPastTheReceiveTimeout)
{
    auto sim = Run({"--heartbeat", "2"});
    ASSERT_TRUE(WaitReady("dev-0001")) << sim->Output();
    // The condition waited for is the loss of the device, so success means that the full 17
    // seconds pass without it. That is two seconds beyond the receive timeout; a shorter wait
    // would prove nothing.
    EXPECT_FALSE(WaitUntil([] { return !IsRegistered("dev-0001"); }, 17s));
    EXPECT_EQ(sim->Count("disconnected"), 0) << sim->Output();
}

// A device reset from the control channel reconnects and logs in again; its outlets stay as
// they were and its first report tells the new connection so. The other device is untouched.
TEST_F(Pdusim, ControlDisconnectAndReconnectKeepTheOutlets)
{
    auto sim = Run({"--count", "2", "--reconnect", "--reconnect-delay", "300"});
    ASSERT_TRUE(WaitReady("dev-0001")) << sim->Output();
    ASSERT_TRUE(WaitReady("dev-0002")) << sim->Output();
    // Both device objects are kept for comparison: dev-0001 must come back as a different object,
    // while dev-0002 must still be the very same one.
    auto before = CPduMan::GetInstance()->FindDevice("dev-0001");
    auto other = CPduMan::GetInstance()->FindDevice("dev-0002");
    ASSERT_EQ(Switch("dev-0001", {1, 1, 0, 0, 0, 0, 0, 0}, 1), PDU_OK);

    sim->Send("disconnect dev-0001");
    EXPECT_TRUE(sim->WaitFor("dev-0001 disconnected: reset by the device", 5s));
    // The first login already printed this line, so the wait asks for its second occurrence;
    // otherwise it would succeed at once, before the reconnect.
    ASSERT_TRUE(sim->WaitFor("dev-0001 logged in", 10s, 2)) << sim->Output();
    EXPECT_TRUE(WaitUntil(
        [&] {
            auto now = CPduMan::GetInstance()->FindDevice("dev-0001");
            // Three things must hold together: the device is registered, it is not the object from
            // before the reset, and its outlets have been reported. Right after the login the last
            // may still be missing, hence the polling.
            return now && now != before && States("dev-0001") == Outlets{1, 1, 0, 0, 0, 0, 0, 0};
        },
        5s));
    EXPECT_EQ(CPduMan::GetInstance()->FindDevice("dev-0002"), other);
    sim->Send("status");
    EXPECT_TRUE(sim->WaitFor("status online=2 of 2", 5s)) << sim->Output();
}

TEST_F(Pdusim, TelemetryRoundTripsBlockingAndByCallback)
{
    auto sim = Run({"--count", "2", "--sensor"});
    ASSERT_TRUE(WaitReady("dev-0001")) << sim->Output();
    ASSERT_TRUE(WaitReady("dev-0002")) << sim->Output();
    for (const char* id : {"dev-0001", "dev-0002"})
        ASSERT_EQ(Switch(id, {1, 0, 1, 0, 0, 0, 0, 0}, 1), PDU_OK);

    Json::Value first = Telemetry("dev-0001");
    ExpectConsistent(first);
    // The counters of the outlets that are on grow between two requests.
    Json::Value later = Telemetry("dev-0001");
    // Two requests in quick succession can return the same rounded counter, so up to 50 more are
    // made, 100 ms apart, until outlet 1 has visibly counted up. If it never does, the loop ends
    // and the check on the total energy below can fail.
    for (int i = 0; i < 50 && later["branch_energy"]["e0"].asDouble() <=
                                  first["branch_energy"]["e0"].asDouble(); ++i) {
        std::this_thread::sleep_for(100ms);
        later = Telemetry("dev-0001");
    }
    ExpectConsistent(later);
    EXPECT_GT(later["energy"].asDouble(), first["energy"].asDouble());
    // Outlet 2 is off, so its counter must be exactly equal in both documents, with no tolerance.
    EXPECT_EQ(later["branch_energy"]["e1"], first["branch_energy"]["e1"]);

    ASSERT_EQ(pdu_get_pvc_noblock("dev-0002", onReport), PDU_OK);
    auto calls = g_reports.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].sId, "dev-0002");
    EXPECT_EQ(calls[0].nLength, static_cast<int>(calls[0].sText.size()));
    ExpectConsistent(ParseJson(calls[0].sText));
    EXPECT_TRUE(sim->WaitFor("dev-0002 PVC_get", 2s));
}

// Scheduled warnings arrive numbered and in order, with heartbeats running between them and
// nothing else reaching the callback; one on demand arrives exactly as asked for.
TEST_F(Pdusim, WarningsReachTheHostsCallback)
{
    auto sim = Run({"--warn-every", "0.3", "--warn-code", "B", "--heartbeat", "0.25"});
    ASSERT_TRUE(WaitReady("dev-0001")) << sim->Output();
    ASSERT_EQ(pdu_set_war_callback("dev-0001", onWarning), PDU_OK);
    auto calls = g_warnings.waitFor(2, 5s);
    ASSERT_GE(calls.size(), 2u) << sim->Output();
    const std::string sTail = "\"warnning_type\":\"warnning B\"}\n";
    // -1 means that no warning has been looked at yet. The first number is not assumed to be 1,
    // because the simulator may already have sent warnings before the callback was set; from there
    // on each must be one higher.
    int nPrevious = -1;
    for (const auto& call : calls) {
        EXPECT_EQ(call.sId, "dev-0001");
        EXPECT_EQ(call.nLength, static_cast<int>(call.sText.size()));
        ASSERT_GT(call.sText.size(), sTail.size()) << call.sText;
        EXPECT_EQ(call.sText.substr(call.sText.size() - sTail.size()), sTail);
        auto nAt = call.sText.find("\"n\":\"");
        ASSERT_NE(nAt, std::string::npos) << call.sText;
        // The five characters of "n":" are skipped, which leaves atoi at the first digit; it stops
        // at the closing quote.
        int n = std::atoi(call.sText.c_str() + nAt + 5);
        if (nPrevious >= 0) {
            EXPECT_EQ(n, nPrevious + 1);
        }
        nPrevious = n;
    }

    sim->Send("warn dev-0001 X a=1 b=2");
    const std::string sExample = "{\"a\":\"1\",\"b\":\"2\",\"warnning_type\":\"warnning X\"}\n";
    EXPECT_TRUE(WaitUntil(
        [&] {
            // The scheduled warnings keep arriving, so the one asked for can be anywhere in the
            // record and the whole list is searched. Its length of 47 counts the line feed at the
            // end but no terminating zero.
            for (const auto& call : g_warnings.calls())
                if (call.sText == sExample && call.nLength == 47) return true;
            return false;
        },
        5s));
}

// One way to end a run. A case uses a signal, a control line or neither; with neither, the
// simulator has to end by its own duration.
struct StopCase {
    const char* name;
    Args args;
    int nSignal;        // sent to the simulator, or 0
    const char* line;   // written to its control channel, or null
};

// GoogleTest finds this overload by argument lookup and prints the case's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class PdusimStops : public Pdusim, public ::testing::WithParamInterface<StopCase> {};

// Every way a run ends closes the connections in order, so the library lets the devices go.
TEST_P(PdusimStops, CleanlyAndTheDevicesLeave)
{
    const StopCase& c = GetParam();
    auto sim = Run(c.args);
    ASSERT_TRUE(WaitReady("dev-0001")) << sim->Output();
    if (c.line) sim->Send(c.line);
    // With a signal of 0 this is purely a wait for the exit. The 10 second limit is well under the
    // 60 second bound from Run, so a simulator that ignored the signal or the command would fail
    // here.
    EXPECT_EQ(sim->Stop(c.nSignal, 10s), 0) << sim->Output();
    EXPECT_TRUE(sim->WaitFor("pdusim: stopped", 1s));
    EXPECT_TRUE(WaitRegistered("dev-0001", false));
}

INSTANTIATE_TEST_SUITE_P(
    Pdusim, PdusimStops,
    ::testing::Values(StopCase{"DurationPassed", {"--duration", "3"}, 0, nullptr},
                      StopCase{"Sigterm", {}, SIGTERM, nullptr},
                      StopCase{"Sigint", {}, SIGINT, nullptr},
                      StopCase{"QuitCommand", {}, 0, "quit"}),
    [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

// One kind of misbehaviour together with what the library is expected to make of it. nFaultyResult
// and bApplied are separate because a confirmation can come too late for the caller and still
// update the stored outlet states.
struct FaultCase {
    const char* name;
    Args args;
    int nFaultyResult;     // what switching the faulty device gives
    bool bApplied;         // whether its confirmation reaches the library, in time or late
    const char* awaited;   // a line the simulator prints once the fault has played out
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class PdusimFaults : public Pdusim, public ::testing::WithParamInterface<FaultCase> {};

// With a fault ratio of 0.5 the second device misbehaves and the first does not. The library
// serves the first one while a request to the second waits, and goes on serving both.
TEST_P(PdusimFaults, WellBehavedDevicesKeepWorking)
{
    const FaultCase& c = GetParam();
    auto sim = Run(join({"--count", "2", "--fault-ratio", "0.5"}, c.args));
    ASSERT_TRUE(WaitReady("dev-0001")) << sim->Output();
    // Registration is all that can be awaited for the second device. With --bad-checksum its first
    // outlet report is spoiled too, so WaitReady would never see the total of 8.
    ASSERT_TRUE(WaitUntil([] { return IsRegistered("dev-0002"); }, 10s)) << sim->Output();
    EXPECT_TRUE(sim->WaitFor(", 1 with faults", 1s)) << sim->Output();

    // Both requests to the faulty device block until an answer or a timeout, so they run on
    // threads of their own while this one talks to the healthy device.
    auto faulty = std::async(std::launch::async,
                             [] { return Switch("dev-0002", {0, 1, 0, 0, 0, 0, 0, 0}, 1); });
    auto faultyReport = std::async(std::launch::async, [] {
        int nResult = 0;
        Telemetry("dev-0002", &nResult);
        return nResult;
    });
    EXPECT_EQ(Switch("dev-0001", {1, 0, 0, 0, 0, 0, 0, 0}, 1), PDU_OK);
    EXPECT_EQ(States("dev-0001"), (Outlets{1, 0, 0, 0, 0, 0, 0, 0}));
    int nReport = -1;
    EXPECT_GT(Telemetry("dev-0001", &nReport)["branch_current"]["c0"].asDouble(), 0);
    EXPECT_EQ(nReport, PDU_OK);
    // A wait of 0 ms just polls. In the timeout cases the request must still be pending here,
    // which shows that the first device was served during the wait and not after it.
    if (c.nFaultyResult == PDU_E_TIMEOUT) {
        EXPECT_EQ(faulty.wait_for(0ms), std::future_status::timeout);
    }
    EXPECT_EQ(faulty.get(), c.nFaultyResult);
    EXPECT_EQ(faultyReport.get(), c.nFaultyResult);
    if (c.awaited) {
        EXPECT_TRUE(sim->WaitFor(c.awaited, 10s)) << sim->Output();
    }

    Outlets faultyStates = c.bApplied ? Outlets{0, 1, 0, 0, 0, 0, 0, 0} : Outlets{};
    // Polled because a late confirmation is applied only after the request has already returned a
    // timeout: in the LateReply case the answer leaves after 3500 ms.
    EXPECT_TRUE(WaitUntil([&] { return States("dev-0002") == faultyStates; }, 5s));
    EXPECT_EQ(Switch("dev-0001", {1, 0, 0, 0, 0, 0, 0, 0}, 0), PDU_OK);
    EXPECT_EQ(States("dev-0001"), Outlets{});
    EXPECT_TRUE(IsRegistered("dev-0002"));
    EXPECT_EQ(sim->Count("disconnected"), 0) << sim->Output();
}

INSTANTIATE_TEST_SUITE_P(
    Pdusim, PdusimFaults,
    ::testing::Values(
        FaultCase{"ReplyDelay", {"--reply-delay", "500"}, PDU_OK, true,
                  "dev-0002 answered open after 500 ms"},
        FaultCase{"NoReply", {"--no-reply"}, PDU_E_TIMEOUT, false,
                  "dev-0002 open io=2 (not answered)"},
        FaultCase{"LateReply", {"--late-reply", "3500"}, PDU_E_TIMEOUT, true,
                  "dev-0002 answered open after 3500 ms"},
        FaultCase{"BadChecksum", {"--bad-checksum"}, PDU_E_TIMEOUT, false, nullptr},
        FaultCase{"Split", {"--split"}, PDU_OK, true, nullptr}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

TEST_F(Pdusim, DisconnectAfterResetsOnlyTheFaultyDevices)
{
    auto sim = Run({"--count", "2", "--fault-ratio", "0.5", "--disconnect-after", "1"});
    ASSERT_TRUE(WaitReady("dev-0001")) << sim->Output();
    ASSERT_TRUE(sim->WaitFor("dev-0002 disconnected: reset by the device", 10s)) << sim->Output();
    EXPECT_TRUE(WaitRegistered("dev-0002", false));
    EXPECT_EQ(Switch("dev-0001", {0, 0, 0, 1, 0, 0, 0, 0}, 1), PDU_OK);
    EXPECT_TRUE(IsRegistered("dev-0001"));
    EXPECT_EQ(sim->Count("dev-0001 disconnected"), 0);
}

TEST_F(Pdusim, ReconnectLogsInAgainAfterEachReset)
{
    auto sim = Run({"--count", "2", "--fault-ratio", "0.5", "--disconnect-after", "1",
                    "--reconnect", "--reconnect-delay", "200"});
    ASSERT_TRUE(WaitReady("dev-0001")) << sim->Output();
    // The third login line stands for the initial login plus two reconnects, which shows that the
    // reset repeats on the new connection and is recovered from again.
    ASSERT_TRUE(sim->WaitFor("dev-0002 logged in", 15s, 3)) << sim->Output();
    EXPECT_TRUE(WaitUntil([] { return IsRegistered("dev-0002"); }, 5s));
    EXPECT_EQ(Switch("dev-0001", {0, 0, 0, 0, 0, 0, 1, 0}, 1), PDU_OK);
    EXPECT_EQ(sim->Count("dev-0001 logged in"), 1);
}

// Beyond the six connections served by default, so the service is allowed more.
class PdusimMany : public Pdusim {
protected:
    void SetUp() override
    {
        // Set before the base fixture's SetUp runs, so that the raised limit is in place by the
        // time the service is set up. The 1 replaces a value already in the environment.
        setenv("PDULINK_MAX_CONNECTIONS", "64", 1);
        Pdusim::SetUp();
    }
};

TEST_F(PdusimMany, FortyDevicesShareOneLoopQuietly)
{
    auto sim = Run({"--count", "40", "--connect-rate", "100", "--quiet"});
    // Compares each of the 40 ids with bWanted, so all(false) means that none is registered, not
    // merely that some are missing.
    auto all = [](bool bWanted) {
        for (int n = 1; n <= 40; ++n)
            if (IsRegistered(Id(n)) != bWanted) return false;
        return true;
    };
    ASSERT_TRUE(WaitUntil([&] { return all(true); }, 20s));
    ASSERT_TRUE(WaitReady(Id(40)));
    EXPECT_EQ(Switch(Id(40).c_str(), {1, 1, 1, 1, 1, 1, 1, 1}, 1), PDU_OK);
    EXPECT_EQ(sim->Stop(SIGTERM, 10s), 0);
    // With --quiet the output must be empty for the whole run, including the shutdown, which is
    // why it is read after Stop.
    EXPECT_EQ(sim->Output(), "");
    EXPECT_TRUE(WaitUntil([&] { return all(false); }, 10s));
}

struct OptionCase {
    const char* name;
    Args args;
    std::vector<std::string> env;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class PdusimOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(PdusimOptions, AreRefusedWithoutConnecting)
{
    CSimProcess sim(PDUSIM, GetParam().args, GetParam().env);
    // Exit code 2 marks refused options, as opposed to 0 for a normal end. A simulator that
    // accepted them would keep running and fail this wait.
    EXPECT_EQ(sim.WaitExit(10s), 2) << sim.Output();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(sim.Output().rfind("pdusim: ", 0), 0u) << sim.Output();
    // Concerns the QuoteInPassword case: the message must name the problem without repeating the
    // password. Frames put values between single quotes, so a quote inside one would end the field
    // early.
    EXPECT_EQ(sim.Output().find("se'cret"), std::string::npos) << sim.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Pdusim, PdusimOptions,
    ::testing::Values(
        OptionCase{"CountZero", join(kCredentials, {"--count", "0"}), {}},
        OptionCase{"PortNotANumber", join(kCredentials, {"--port", "46o1"}), {}},
        OptionCase{"RatioAboveOne", join(kCredentials, {"--fault-ratio", "1.5"}), {}},
        OptionCase{"HeartbeatZero", join(kCredentials, {"--heartbeat", "0"}), {}},
        OptionCase{"BothDelays",
                   join(kCredentials, {"--reply-delay", "10", "--late-reply", "3500"}), {}},
        OptionCase{"BlankInPrefix", join(kCredentials, {"--id-prefix", "a b"}), {}},
        OptionCase{"QuoteInPassword", {"--user", "ops", "--password", "se'cret"}, {}},
        OptionCase{"LongWarnCode", join(kCredentials, {"--warn-code", "AB"}), {}},
        OptionCase{"UnknownOption", join(kCredentials, {"--bogus"}), {}},
        OptionCase{"StrayArgument", join(kCredentials, {"extra"}), {}},
        OptionCase{"NoCredentials", {}, {"PDULINK_DEVICE_USER", "PDULINK_DEVICE_PASSWORD"}}),
    [](const ::testing::TestParamInfo<OptionCase>& p) { return std::string(p.param.name); });

// Run without credentials, which shows that the help is given before they are required.
TEST(PdusimHelp, PrintsTheUsage)
{
    CSimProcess sim(PDUSIM, {"--help"});
    EXPECT_EQ(sim.WaitExit(10s), 0);
    EXPECT_EQ(sim.Output().rfind("usage: pdusim", 0), 0u) << sim.Output();
    EXPECT_NE(sim.Output().find("--fault-ratio R"), std::string::npos);
}

// The device side of the wire, seen by a scripted host: the exact bytes of each frame (the
// service shows only what it made of them), and the faults whose effect the service hides
// (split frames are reassembled there, a wrong checksum looks like no answer).
class PdusimWire : public ::testing::Test {
protected:
    std::unique_ptr<CSimProcess> Run(const Args& extra)
    {
        Args host = {"--host", "127.0.0.1", "--port", std::to_string(m_host.Port())};
        return std::make_unique<CSimProcess>(PDUSIM,
                                             join(join(join(host, kCredentials), kBounded), extra));
    }

    // The next frame the device sent, without its line feed; heartbeats and the lines starting
    // with `skip` are passed over.
    std::string ReadFrame(const std::string& skip = "S\n")
    {
        // The limit of 100 lines keeps a device that sends nothing but heartbeats from holding the
        // test forever. An empty string means that no line came or that the limit was reached.
        for (int i = 0; i < 100; ++i) {
            std::string line = m_host.ReadLine();
            if (line.empty()) return "";
            if (line == "S\n" || line.rfind(skip, 0) == 0) continue;
            return line.substr(0, line.size() - 1);
        }
        return "";
    }

    // The fields are views into the frame, which the fixture keeps for the whole test.
    FieldMap Parse(std::string frame, const std::string& command, int nResult = 0)
    {
        // A deque keeps references to its elements valid when more are appended, so views into
        // earlier frames survive later calls. Parsing the local parameter instead would leave the
        // returned fields dangling.
        std::string& text = m_frames.emplace_back(std::move(frame));
        FieldMap fields;
        std::string parsed;
        EXPECT_EQ(CPubFun::ParsePackage(text, fields, parsed), nResult) << text;
        // After a parse error the command is not compared, since the result code is the whole
        // point of such a call.
        if (nResult == 0) {
            EXPECT_EQ(parsed, command);
        }
        return fields;
    }

    // Accepts the device and answers its login; the login's fields.
    FieldMap LogIn()
    {
        // The order is the protocol's: accept, read the login, then answer. The simulator sends
        // its outlet report after the answer, so tests find it as the first frame following this
        // call.
        EXPECT_TRUE(m_host.Accept(10s));
        FieldMap fields = Parse(ReadFrame(), "login");
        m_host.Send("Login Successful");
        return fields;
    }

    CScriptedHost m_host;
    std::deque<std::string> m_frames;
};

TEST_F(PdusimWire, LogsInThenReportsAndSendsHeartbeatsAlone)
{
    auto sim = Run({"--heartbeat", "0.5", "--type", "3", "--device-name", "lab"});
    EXPECT_EQ(LogIn(), (FieldMap{{"device", "lab"}, {"id", "dev-0001"}, {"password", "secret"},
                                 {"type", "3"}, {"user", "ops"}}));
    EXPECT_EQ(m_host.ReadLine(), CFakeDevice::Frame("iostate total='8' io8='0'") + "\n");
    // Each read must return exactly one heartbeat, so nothing else may be sent between them and no
    // two may run together.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m_host.ReadSome(), "S\n");
}

TEST_F(PdusimWire, CommandsInOneReadOrSplitAcrossReadsAreAnswered)
{
    auto sim = Run({});
    LogIn();
    std::string open = CFakeDevice::Frame("open io='6'");
    std::string close = CFakeDevice::Frame("close io='2'");
    // The first write holds the whole open frame and, with no line feed between, the first 9 bytes
    // of close, "START clo". The simulator must answer the complete frame and keep the rest until
    // the next write completes it.
    m_host.Send(open + close.substr(0, 9));
    m_host.Send(close.substr(9));
    EXPECT_EQ(ReadFrame(), CFakeDevice::Frame("iostate total='8' io8='0'"));
    // A confirmation repeats the command frame byte for byte, and the new outlet state follows as
    // a frame of its own. Opening 6 (2 + 4) switches outlets 2 and 3 on; closing 2 then leaves 4,
    // outlet 3 alone.
    EXPECT_EQ(ReadFrame(), open);
    EXPECT_EQ(ReadFrame(), CFakeDevice::Frame("iostate total='8' io8='6'"));
    EXPECT_EQ(ReadFrame(), close);
    EXPECT_EQ(ReadFrame(), CFakeDevice::Frame("iostate total='8' io8='4'"));
    // Already off: confirmed, but no change to report.
    m_host.Send(close);
    EXPECT_EQ(ReadFrame(), close);
    sim->Send("report dev-0001");
    EXPECT_EQ(ReadFrame(), CFakeDevice::Frame("iostate total='8' io8='4'"));
}

class PdusimTelemetry : public PdusimWire, public ::testing::WithParamInterface<bool> {
protected:
    // Sends a request and takes the next frame as its answer, so other frames still waiting, such
    // as outlet reports, must have been read first.
    FieldMap Report()
    {
        m_host.Send(CFakeDevice::Frame("PVC_get"));
        return Parse(ReadFrame(), "PVC_Info");
    }

    static double Number(const FieldMap& report, const std::string& key)
    {
        auto it = report.find(key);
        EXPECT_NE(it, report.end()) << key;
        // The field is a view without a terminating zero, so it is copied into a string before
        // atof reads it. A missing key gives -1, which none of the readings checked here should
        // be.
        return it == report.end() ? -1 : std::atof(std::string(it->second).c_str());
    }

    // Outlets 1 and 3 are on, at 230 V nominal.
    static void ExpectConsistent(const FieldMap& r, bool bSensor)
    {
        double dAmps = 0;
        double dKwh = 0;
        for (int i = 0; i < 8; ++i) {
            double dOutlet = Number(r, "c" + std::to_string(i));
            if (i == 0 || i == 2)
                EXPECT_GT(dOutlet, 0) << i;
            else
                EXPECT_EQ(dOutlet, 0) << i;
            dAmps += dOutlet;
            dKwh += Number(r, "e" + std::to_string(i));
        }
        // On the wire the total current is in hundredths while the outlets are in whole amperes:
        // 0.50 and 0.75 must give c = 125. Rounding both sides removes floating-point noise.
        EXPECT_EQ(std::lround(Number(r, "c")), std::lround(dAmps * 100));
        // Voltage is also sent in hundredths, so 23000 means 230 V.
        double dVolts = Number(r, "v") / 100;
        EXPECT_NEAR(dVolts, 230, 5);
        EXPECT_NEAR(Number(r, "p"), dVolts * dAmps, dVolts * dAmps * 0.1 + 1);
        EXPECT_NEAR(Number(r, "e"), dKwh, 1e-6);
        EXPECT_EQ(r.at("tflag"), bSensor ? "1" : "0");
        // Without a sensor the three climate fields must be absent, not sent as zero.
        EXPECT_EQ(r.count("t") + r.count("f") + r.count("h"), bSensor ? 3u : 0u);
        if (!bSensor) return;
        // Celsius comes in tenths, but Fahrenheit in whole degrees with a decimal: t = 240 goes
        // with f = 75.2.
        double dCelsius = Number(r, "t") / 10;
        EXPECT_NEAR(dCelsius, 24, 6);
        EXPECT_NEAR(Number(r, "f"), dCelsius * 9 / 5 + 32, 0.051);
        EXPECT_NEAR(Number(r, "h"), 50, 50);
    }
};

TEST_P(PdusimTelemetry, ReportsArePlausibleAndConsistent)
{
    Args args = {"--nominal-voltage", "230"};
    if (GetParam()) args.push_back("--sensor");
    auto sim = Run(args);
    LogIn();
    m_host.Send(CFakeDevice::Frame("open io='5'"));
    // The skip text names the report of the initial state with its value, so the report after the
    // switch, io8='5', is not passed over by mistake.
    EXPECT_EQ(ReadFrame("START iostate total='8' io8='0'"), CFakeDevice::Frame("open io='5'"));
    EXPECT_EQ(ReadFrame(), CFakeDevice::Frame("iostate total='8' io8='5'"));
    FieldMap first = Report();
    ExpectConsistent(first, GetParam());
    // The counters of the outlets that are on grow; the others stand still.
    auto grown = [&](const FieldMap& later) {
        return Number(later, "e0") > Number(first, "e0") &&
               Number(later, "e2") > Number(first, "e2");
    };
    FieldMap later = Report();
    for (int i = 0; i < 50 && !grown(later); ++i) {
        // Serves as the pause between two requests and takes in a heartbeat that arrives
        // meanwhile.
        m_host.ReadSome(100ms);
        later = Report();
    }
    ExpectConsistent(later, GetParam());
    EXPECT_GT(Number(later, "e0"), Number(first, "e0"));
    EXPECT_GT(Number(later, "e2"), Number(first, "e2"));
    EXPECT_EQ(later.at("e1"), first.at("e1"));
    EXPECT_GT(Number(later, "e"), Number(first, "e"));
}

INSTANTIATE_TEST_SUITE_P(Pdusim, PdusimTelemetry, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "WithSensor" : "WithoutSensor");
                         });

TEST_F(PdusimWire, WarningsComeOnScheduleAndOnDemand)
{
    auto sim = Run({"--warn-every", "0.3", "--warn-code", "B"});
    LogIn();
    const std::string sIoState = "START iostate";
    for (int n = 1; n <= 2; ++n) {
        // The outlet report sent after the login may come before or between the warnings, so such
        // frames are skipped. Numbering starts at 1 on the device side.
        FieldMap items = Parse(ReadFrame(sIoState), "warnning");
        EXPECT_EQ(items.at("n"), std::to_string(n));
        // The warning code is not a value but a bare word in the frame, and the parser returns it
        // as a key of its own.
        EXPECT_EQ(items.count("B"), 1u);
        EXPECT_EQ(items.count("v") + items.count("c"), 2u);
    }
    sim->Send("warn dev-0001 X a=1 b=2");
    // Scheduled warnings of code B continue and are skipped by their prefix. The expected frame is
    // written out in full, so its check value is tested without the help of CFakeDevice::Frame.
    EXPECT_EQ(ReadFrame("START warnning B"), "START warnning X a='1' b='2' check='88' END");
    sim->Send("warn all Y");
    EXPECT_EQ(ReadFrame("START warnning B"), CFakeDevice::Frame("warnning Y"));
}

TEST_F(PdusimWire, SplitWritesEveryFrameInPieces)
{
    auto sim = Run({"--split"});
    ASSERT_TRUE(m_host.Accept(10s));
    std::string piece = m_host.ReadSome();
    // The first read must end before the line feed, which shows that the frame was not written in
    // one go; joined with the remainder it must still be the exact login. Type "1" and name
    // "pdusim" are what the simulator uses when neither option is given.
    EXPECT_EQ(piece.find('\n'), std::string::npos) << piece;
    std::string login = CFakeDevice::Frame(CFakeDevice::LoginBody("dev-0001", "ops", "secret",
                                                                  "1", "pdusim"));
    EXPECT_EQ(piece + m_host.ReadLine(), login + "\n");
}

TEST_F(PdusimWire, BadChecksumSparesOnlyTheLogin)
{
    auto sim = Run({"--bad-checksum"});
    LogIn();
    // -4 is the parser's result for a wrong checksum. The login has to be correct, as LogIn
    // checks, or the device would never get as far as sending the frames that are spoiled here.
    Parse(ReadFrame(), "iostate", -4);
    m_host.Send(CFakeDevice::Frame("open io='1'"));
    Parse(ReadFrame(), "open", -4);
}
