// Outlet switching end to end: the frames the library sends, the confirmations it takes and the
// states it keeps, against a scripted fake device.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <vector>

#include "FakeDevice.h"
#include "ServiceFixture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outlets = std::array<int, 8>;

namespace {
// Outlet 1 is bit 0 of the mask, so outlets 1 and 3 give 1 + 4 = 5, the io='5' in the frames
// below.
const Outlets kOneAndThree = {1, 0, 1, 0, 0, 0, 0, 0};
}

// The test thread plays the device while the library call runs on another thread. A test starts
// Switch, reads the frame it causes, then confirms it and checks the future and States. The frame
// is read first because a confirmation that comes before the request answers nobody.
class Switching : public LoggedInFixture {
protected:
    // pdu_set_switch blocks until it is answered or gives up, so it gets its own thread. The array
    // is captured by value to stay alive there, and the future's destructor waits for the call to
    // finish.
    static std::future<int> Switch(Outlets outlets, int action)
    {
        return std::async(std::launch::async, [outlets, action] {
            return pdu_set_switch("dev-01", outlets.data(), action);
        });
    }

    static Outlets States(int* total = nullptr)
    {
        Outlets states{};
        int result = pdu_get_switch("dev-01", states.data());
        if (total) *total = result;
        return states;
    }
};

struct ActionCase {
    const char* name;
    Outlets outlets;
    int action;
    std::string frame;
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to a fixture that already exists; TestWithParam would
// bring in a second Test base.
class SwitchFrames : public Switching, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(SwitchFrames, SendExactlyTheFrameAndTakeTheConfirmation)
{
    auto result = Switch(GetParam().outlets, GetParam().action);
    std::string frame = m_pDevice->ReadFrame();
    EXPECT_EQ(frame, GetParam().frame);
    // Confirm with the command word and mask that were sent.
    std::string body = frame.substr(6, frame.find(" check=") - 6);
    // "START " is six characters, so the cut from index 6 up to " check=" turns "START open io='5'
    // check='106' END" into "open io='5'". SendFrame takes this bare body.
    m_pDevice->SendFrame(body);
    EXPECT_EQ(result.get(), PDU_OK);
}

// An outlet counts only when its entry is exactly 1: {2, -1, 1, 0, 0, 0, 0, 1} gives 4 + 128 =
// 132. Action 1 opens, while 0, 2 and -1 close. An empty mask is still sent and still needs its
// confirmation.
INSTANTIATE_TEST_SUITE_P(
    Switching, SwitchFrames,
    ::testing::Values(
        ActionCase{"OnWithOne", kOneAndThree, 1, "START open io='5' check='106' END"},
        ActionCase{"OffWithZero", kOneAndThree, 0, "START close io='5' check='206' END"},
        ActionCase{"OffWithTwo", kOneAndThree, 2, "START close io='5' check='206' END"},
        ActionCase{"OffWithMinusOne", kOneAndThree, -1, "START close io='5' check='206' END"},
        ActionCase{"OnlyOnesCount", {2, -1, 1, 0, 0, 0, 0, 1}, 1,
                   CFakeDevice::Frame("open io='132'")},
        ActionCase{"AllOutletsOn", {1, 1, 1, 1, 1, 1, 1, 1}, 1,
                   CFakeDevice::Frame("open io='255'")},
        ActionCase{"NoOutletStillAsks", {0, 0, 0, 0, 0, 0, 0, 0}, 1,
                   CFakeDevice::Frame("open io='0'")}),
    [](const ::testing::TestParamInfo<ActionCase>& p) { return std::string(p.param.name); });

TEST_F(Switching, ConfirmationSetsExactlyTheConfirmedOutlets)
{
    // A confirmation of less than was asked sets what it confirms but answers nothing: outlet
    // 1 was not confirmed, so the switch was not done.
    auto on = Switch(kOneAndThree, 1);
    m_pDevice->ReadFrame();
    m_pDevice->SendFrame("open io='4'");
    // The two waits of 300 ms together stay well below the three-second limit, so the request is
    // still open when the full confirmation comes.
    EXPECT_EQ(on.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(States(), (Outlets{0, 0, 1, 0, 0, 0, 0, 0}));
    m_pDevice->SendFrame("close io='5'");  // the other action with the same mask neither
    EXPECT_EQ(on.wait_for(300ms), std::future_status::timeout);
    m_pDevice->SendFrame("open io='5'");
    EXPECT_EQ(on.get(), PDU_OK);
    EXPECT_EQ(States(), (Outlets{1, 0, 1, 0, 0, 0, 0, 0}));

    auto on2 = Switch({1, 1, 0, 0, 0, 0, 0, 0}, 1);
    m_pDevice->ReadFrame();
    m_pDevice->SendFrame("open io='3'");
    EXPECT_EQ(on2.get(), PDU_OK);

    // Outlets 1, 2 and 3 are on here (5 | 3 = 7). Closing mask 6 clears bits 1 and 2 and leaves 1,
    // so outlet 1 must survive a confirmation that does not name it.
    auto off = Switch({0, 1, 1, 0, 0, 0, 0, 0}, 0);
    m_pDevice->ReadFrame();
    m_pDevice->SendFrame("close io='6'");
    EXPECT_EQ(off.get(), PDU_OK);
    EXPECT_EQ(States(), (Outlets{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Switching, NoConfirmationTimesOutAfterThreeSeconds)
{
    auto start = Clock::now();
    auto result = Switch(kOneAndThree, 1);
    m_pDevice->ReadFrame();
    EXPECT_EQ(result.get(), PDU_E_TIMEOUT);
    auto waited = Clock::now() - start;
    // The lower bound allows for a little clock tolerance below three seconds, the upper one for a
    // slow test machine.
    EXPECT_GE(waited, 2900ms);
    EXPECT_LT(waited, 6000ms);
}

TEST_F(Switching, ConfirmationWithoutMaskChangesNothingAndDoesNotAnswer)
{
    auto result = Switch(kOneAndThree, 1);
    m_pDevice->ReadFrame();
    // The command word fits and the frame is well formed, but the mask is under another key, so
    // the 5 must not be used.
    m_pDevice->SendFrame("open state='5'");
    EXPECT_EQ(result.get(), PDU_E_TIMEOUT);
    EXPECT_EQ(States(), Outlets{});
}

TEST_F(Switching, LateConfirmationNeverAnswersTheNextRequest)
{
    auto first = Switch({1, 0, 0, 0, 0, 0, 0, 0}, 1);
    m_pDevice->ReadFrame();
    ASSERT_EQ(first.get(), PDU_E_TIMEOUT);
    m_pDevice->SendFrame("open io='1'");  // late: nobody waits for it any more
    // Polling until the state changes proves that the late confirmation was handled before the
    // second request starts. A wake-up left over from it would end that request at once, which the
    // 200 ms wait below would catch.
    ASSERT_TRUE(WaitUntil([] { return States()[0] == 1; }));

    auto second = Switch({0, 1, 0, 0, 0, 0, 0, 0}, 1);
    EXPECT_EQ(m_pDevice->ReadFrame(), CFakeDevice::Frame("open io='2'"));
    EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout);
    m_pDevice->SendFrame("open io='2'");
    EXPECT_EQ(second.get(), PDU_OK);
    EXPECT_EQ(States(), (Outlets{1, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Switching, UnansweredConfirmationsDoNotEndTheConnection)
{
    // Nobody asked for these, so they may set outlet 1 but must not be saved up as answers for the
    // request to outlet 8, whose mask is 128.
    for (int i = 0; i < 5; ++i) m_pDevice->SendFrame("open io='1'");
    ASSERT_TRUE(WaitUntil([] { return States()[0] == 1; }));
    auto result = Switch({0, 0, 0, 0, 0, 0, 0, 1}, 1);
    m_pDevice->ReadFrame();
    EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);
    m_pDevice->SendFrame("open io='128'");
    EXPECT_EQ(result.get(), PDU_OK);
    EXPECT_TRUE(IsRegistered("dev-01"));
}

TEST_F(Switching, RequestsToOneDeviceTakeTurns)
{
    auto first = Switch({1, 0, 0, 0, 0, 0, 0, 0}, 1);
    // Reading the first frame before starting the second call fixes which of them holds the turn.
    std::string frame = m_pDevice->ReadFrame();
    auto second = Switch({0, 1, 0, 0, 0, 0, 0, 0}, 1);
    EXPECT_EQ(m_pDevice->ReadFor(200ms), "");  // the second waits for the first's answer
    m_pDevice->SendFrame(frame.substr(6, frame.find(" check=") - 6));
    std::string next = m_pDevice->ReadFrame();
    EXPECT_NE(next, "");
    m_pDevice->SendFrame(next.substr(6, next.find(" check=") - 6));
    EXPECT_EQ(first.get(), PDU_OK);
    EXPECT_EQ(second.get(), PDU_OK);
    EXPECT_EQ(States(), (Outlets{1, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Switching, RequestsToAnotherDeviceDoNotWait)
{
    CFakeDevice other(m_nPort);
    ASSERT_EQ(other.Login("dev-02"), "Login Successful");
    ASSERT_TRUE(WaitRegistered("dev-02"));
    auto slow = Switch({1, 0, 0, 0, 0, 0, 0, 0}, 1);
    m_pDevice->ReadFrame();
    // The lambda below captures this array by reference. It is declared before the future, so it
    // outlives the call even if the test ends early.
    Outlets outlets{1, 0, 0, 0, 0, 0, 0, 0};
    auto fast = std::async(std::launch::async,
                           [&] { return pdu_set_switch("dev-02", outlets.data(), 1); });
    EXPECT_EQ(other.ReadFrame(), CFakeDevice::Frame("open io='1'"));
    other.SendFrame("open io='1'");
    EXPECT_EQ(fast.get(), PDU_OK);
    // A wait of 0 ms just polls: the first request must still be open after the second device has
    // been served.
    EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
    m_pDevice->SendFrame("open io='1'");
    EXPECT_EQ(slow.get(), PDU_OK);
}

TEST_F(Switching, DeviceThatLeavesDuringTheWaitEndsTheRequestAtOnce)
{
    auto result = Switch(kOneAndThree, 1);
    m_pDevice->ReadFrame();
    auto start = Clock::now();
    m_pDevice->Reset();
    // A lost connection gives the same code as a timeout, so the elapsed time is what tells them
    // apart. The clock starts after the frame was read and leaves out the thread's start.
    EXPECT_EQ(result.get(), PDU_E_TIMEOUT);
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_TRUE(WaitRegistered("dev-01", false));
    EXPECT_EQ(pdu_set_switch("dev-01", kOneAndThree.data(), 1), PDU_E_NO_DEVICE);
}

TEST_F(Switching, StateReportReplacesAllEightOutlets)
{
    // 129 = 128 + 1 turns on outlets 8 and 1. The later mask 2 turns on outlet 2 and must also
    // clear those two, and its total of 9 is kept as sent, though there are eight outlets.
    m_pDevice->SendFrame("iostate total='8' io8='129'");
    int total = 0;
    ASSERT_TRUE(WaitUntil([&] { return States(&total)[0] == 1; }));
    EXPECT_EQ(total, 8);
    EXPECT_EQ(States(), (Outlets{1, 0, 0, 0, 0, 0, 0, 1}));

    m_pDevice->SendFrame("iostate total='9' io8='2'");
    ASSERT_TRUE(WaitUntil([&] { return States(&total)[1] == 1; }));
    EXPECT_EQ(States(), (Outlets{0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(total, 9);
}

TEST_F(Switching, IncompleteStateReportsChangeOnlyWhatTheyCarry)
{
    // No "total": nothing at all is stored. No "io8": only the total is.
    m_pDevice->SendFrame("iostate io8='255'");
    // This goes second on the same connection, so once the total reads 7 the report before it has
    // been handled as well.
    m_pDevice->SendFrame("iostate total='7'");
    int total = 0;
    ASSERT_TRUE(WaitUntil([&] {
        States(&total);
        return total == 7;
    }));
    EXPECT_EQ(States(), Outlets{});
}

struct MaskCase {
    const char* name;
    // Kept as text so that a case can also send something that is no number.
    const char* io8;
    Outlets states;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class OutOfRangeMasks : public Switching, public ::testing::WithParamInterface<MaskCase> {};

// Only the low 8 bits of a reported mask count; nothing is written past the eight outlets.
TEST_P(OutOfRangeMasks, UseTheLowEightBits)
{
    m_pDevice->SendFrame(std::string("iostate total='1' io8='") + GetParam().io8 + "'");
    // The total is 0 before a report, so waiting for 1 shows that the report has arrived. The
    // states could not show it, since two cases expect them all off.
    int total = 0;
    ASSERT_TRUE(WaitUntil([&] {
        States(&total);
        return total == 1;
    }));
    EXPECT_EQ(States(), GetParam().states);
}

// 256 has an empty low byte; 261 = 256 + 5 leaves outlets 1 and 3; -1 and 2147483647 both have a
// low byte of 255; text without a number reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Switching, OutOfRangeMasks,
    ::testing::Values(MaskCase{"Bit8", "256", {0, 0, 0, 0, 0, 0, 0, 0}},
                      MaskCase{"Bit8AndLow", "261", {1, 0, 1, 0, 0, 0, 0, 0}},
                      MaskCase{"MinusOne", "-1", {1, 1, 1, 1, 1, 1, 1, 1}},
                      MaskCase{"Huge", "2147483647", {1, 1, 1, 1, 1, 1, 1, 1}},
                      MaskCase{"NotANumber", "abc", {0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<MaskCase>& p) { return std::string(p.param.name); });

TEST_F(Switching, DeviceWithoutReportReadsAllOff)
{
    Outlets states;
    // The 7s make an entry that the call fails to write visible.
    states.fill(7);
    EXPECT_EQ(pdu_get_switch("dev-01", states.data()), 0);
    EXPECT_EQ(states, Outlets{});
    EXPECT_EQ(pdu_get_switch("dev-02", states.data()), PDU_E_NO_DEVICE);
}
