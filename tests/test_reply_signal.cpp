// The signal that carries a device's reply to the host thread that waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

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

namespace {
using Turn = CReplySignal::Turn;
}

// Requests queue for the turn in the order they arrive, whatever order the scheduler wakes them.
TEST(ReplySignalTurn, TurnsAreGrantedInArrivalOrder)
{
    CReplySignal signal;
    Turn& turn = signal.turn();
    ASSERT_TRUE(turn.try_lock_for(0ms));
    constexpr int nWaiters = 6;
    std::mutex mtxOrder;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < nWaiters; ++i) {
        waiters.emplace_back([&, i] {
            ASSERT_TRUE(turn.try_lock_for(10s));
            {
                std::lock_guard<std::mutex> lock(mtxOrder);
                order.push_back(i);
            }
            turn.unlock();
        });
        // Each one queued before the next arrives (bounded: a waiter gives up after 10 s).
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (turn.waiting() < static_cast<std::size_t>(i + 1) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    turn.unlock();
    for (auto& waiter : waiters) waiter.join();
    std::vector<int> expected;
    for (int i = 0; i < nWaiters; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
}

// A request whose time runs out in the queue gives up alone: the one behind it keeps its place
// and its own, longer timeout, and the turn never goes to the one that left.
TEST(ReplySignalTurn, EachWaiterKeepsItsOwnTimeout)
{
    CReplySignal signal;
    Turn& turn = signal.turn();
    ASSERT_TRUE(turn.try_lock_for(0ms));
    bool bShortGot = true, bLongGot = false;
    std::chrono::steady_clock::duration shortWaited{};
    std::thread shortWaiter([&] {
        auto start = std::chrono::steady_clock::now();
        bShortGot = turn.try_lock_for(50ms);
        shortWaited = std::chrono::steady_clock::now() - start;
        if (bShortGot) turn.unlock();
    });
    std::this_thread::sleep_for(10ms);
    std::thread longWaiter([&] {
        bLongGot = turn.try_lock_for(10s);
        if (bLongGot) turn.unlock();
    });
    shortWaiter.join();
    EXPECT_FALSE(bShortGot);
    EXPECT_GE(shortWaited, 50ms);
    EXPECT_LT(shortWaited, 5s);
    turn.unlock();
    longWaiter.join();
    EXPECT_TRUE(bLongGot);
    EXPECT_TRUE(turn.try_lock_for(0ms));  // free again once the last holder left
    turn.unlock();
}
