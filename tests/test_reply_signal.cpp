// The signal that carries a device's reply to the host thread that waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ReplySignal.h"

using namespace std::chrono_literals;
using Wait = CReplySignal::Wait;

TEST(ReplySignal, ReplyPostedWhileWaitingWakesTheWaiter)
{
    CReplySignal signal;
    std::thread device([&] {
        std::this_thread::sleep_for(20ms);
        signal.post();
    });
    EXPECT_EQ(signal.waitFor(2000ms), Wait::Signalled);
    device.join();
    EXPECT_EQ(signal.waitFor(1ms), Wait::TimedOut);  // one reply, taken once
}

TEST(ReplySignal, RepliesNobodyWaitsForNeverRaiseAndAreDiscarded)
{
    CReplySignal signal;
    signal.post();
    signal.post();  // a second pending reply changes nothing
    signal.discard();
    EXPECT_EQ(signal.waitFor(1ms), Wait::TimedOut);
}

TEST(ReplySignal, CloseWakesEveryWaiterAtOnce)
{
    CReplySignal signal;
    Wait first = Wait::Signalled, second = Wait::Signalled;
    std::thread a([&] { first = signal.waitFor(10s); });
    std::thread b([&] { second = signal.waitFor(10s); });
    std::this_thread::sleep_for(20ms);
    auto start = std::chrono::steady_clock::now();
    signal.close();
    a.join();
    b.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(first, Wait::Closed);
    EXPECT_EQ(second, Wait::Closed);
    EXPECT_EQ(signal.waitFor(10s), Wait::Closed);  // and later ones return at once
}
