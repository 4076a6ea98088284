// The daemon's model without a library service: the event ring and its resume, the bounded
// command queues, the token table and the history ring's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "CommandQueues.h"
#include "EventHub.h"
#include "HistoryRing.h"
#include "MetricText.h"
#include "StandingGrant.h"
#include "Telemetry.h"
#include "TokenTable.h"

using namespace pdulinkd;

TEST(EventHub, ResumesAfterLastEventIdAndReportsAGap)
{
    CEventHub hub(3, 16);
    for (int i = 0; i < 5; ++i) hub.publish("outlets", Json::Value(i));
    bool gap = true;
    auto s = hub.subscribe(3, gap);
    EXPECT_FALSE(gap);
    SEvent e;
    ASSERT_TRUE(s->next(e, 1));
    EXPECT_EQ(e.id, 4u);
    ASSERT_TRUE(s->next(e, 1));
    EXPECT_EQ(e.id, 5u);
    hub.subscribe(1, gap);
    EXPECT_TRUE(gap);  // 2 has left the ring of three
    hub.publish("job", Json::Value("x"));
    ASSERT_TRUE(s->next(e, 1));
    EXPECT_EQ(e.id, 6u);
    EXPECT_EQ(e.data, "\"x\"");
}

TEST(EventHub, AnIdNotOfThisRunIsAGapWithNothingReplayed)
{
    const std::uint64_t base = 1000000;
    CEventHub hub(8, 16, base);
    for (int i = 0; i < 3; ++i) hub.publish("outlets", Json::Value(i));
    EXPECT_EQ(hub.lastId(), base + 3);
    // (Last-Event-ID, gap, first id replayed or 0 for none)
    struct SCase {
        std::uint64_t lastId;
        bool gap;
        std::uint64_t first;
    };
    for (const SCase& c : {SCase{0, false, 0}, SCase{17, true, 0}, SCase{base, true, 0},
                           SCase{base + 1, false, base + 2}, SCase{base + 3, false, 0},
                           SCase{base + 4, true, 0}, SCase{base * 2, true, 0}}) {
        SCOPED_TRACE(c.lastId);
        bool gap = !c.gap;
        auto s = hub.subscribe(c.lastId, gap);
        EXPECT_EQ(gap, c.gap);
        SEvent e;
        EXPECT_EQ(s->next(e, 0) ? e.id : 0, c.first);
        hub.unsubscribe(s);
    }
    EXPECT_GT(CEventHub::wallClockBase(), 1700000000000000u);
    EXPECT_LT(CEventHub::wallClockBase(), 1ull << 53);
}

TEST(EventHub, ForwardsLocalEventsOnlyAndInOrderPerPublisher)
{
    CEventHub hub;
    std::vector<std::uint64_t> forwarded;
    std::mutex mutex;
    hub.setForwarder([&](const SEvent& e) {
        std::lock_guard<std::mutex> lock(mutex);
        forwarded.push_back(e.id);
    });
    hub.publish("presence", Json::Value(1));
    hub.publishRemote("presence", Json::Value(Json::objectValue), "node-b");
    hub.publish("presence", Json::Value(2));
    EXPECT_EQ(forwarded, (std::vector<std::uint64_t>{1, 3}));
}

TEST(EventHub, ASubscriberThatFallsBehindIsClosedNotBlocking)
{
    CEventHub hub(4, 4);
    bool gap = false;
    auto s = hub.subscribe(0, gap);
    for (int i = 0; i < 100; ++i) hub.publish("telemetry", Json::Value(i));
    EXPECT_TRUE(s->closed());
    hub.closeAll();
    auto late = hub.subscribe(0, gap);
    EXPECT_TRUE(late->closed());
}

TEST(EventHub, ConcurrentPublishersGiveEachSubscriberEveryEventInIdOrder)
{
    CEventHub hub(100000, 100000);
    bool gap = false;
    auto s = hub.subscribe(0, gap);
    std::vector<std::thread> publishers;
    for (int t = 0; t < 4; ++t)
        publishers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) hub.publish("outlets", Json::Value(i));
        });
    for (auto& t : publishers) t.join();
    SEvent e;
    std::uint64_t last = 0;
    for (int i = 0; i < 4000; ++i) {
        ASSERT_TRUE(s->next(e, 1));
        EXPECT_EQ(e.id, last + 1);
        last = e.id;
    }
}

TEST(CommandQueues, OneDeviceInOrderAndBounded)
{
    CCommandQueues queues(4, 3);
    const SDeadline later = SDeadline::in(60);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<bool> release{false};
    auto task = [&](int n) {
        return [&, n](CCommandQueues::ETurn) {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(n);
        };
    };
    EXPECT_TRUE(queues.submit("a", later, task(1)));
    // The first may already be running; at most three wait behind it.
    int accepted = 1;
    for (int n = 2; n <= 6; ++n) accepted += queues.submit("a", later, task(n)) ? 1 : 0;
    EXPECT_LE(accepted, 4);
    EXPECT_GE(accepted, 3);
    EXPECT_TRUE(queues.submit("b", later, task(100)));
    release = true;
    queues.stop();
    std::vector<int> forA;
    for (int n : order)
        if (n < 100) forA.push_back(n);
    // In the order submitted (a refused one leaves a gap).
    EXPECT_TRUE(std::is_sorted(forA.begin(), forA.end()));
    EXPECT_EQ(forA.front(), 1);
    EXPECT_EQ(order.size(), static_cast<std::size_t>(accepted) + 1);
    EXPECT_FALSE(queues.submit("a", later, task(7)));
}

TEST(CommandQueues, AnIdleDeviceRunsOnTheCallersThread)
{
    CCommandQueues queues(2, 4);
    const SDeadline later = SDeadline::in(60);
    std::thread::id ranOn;
    EXPECT_TRUE(queues.runOrSubmit(
        "a", later, [&](CCommandQueues::ETurn) { ranOn = std::this_thread::get_id(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // Busy: the task waits behind the running one and a worker runs it.
    std::atomic<bool> release{false};
    std::atomic<int> done{0};
    std::thread holder([&] {
        queues.runOrSubmit("b", later, [&](CCommandQueues::ETurn) {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++done;
        });
    });
    while (queues.submit("b", later, [&](CCommandQueues::ETurn) { ++done; }) == false)
        std::this_thread::yield();
    release = true;
    holder.join();
    queues.stop();
    EXPECT_EQ(done.load(), 2);
}

TEST(TokenTable, MatchesByHashOnly)
{
    CTokenTable table;
    STokenEntry admin{"ops", ERole::admin, CTokenTable::sha256("s3cret")};
    table.replace({admin});
    auto who = table.authenticate("s3cret");
    ASSERT_TRUE(who);
    EXPECT_EQ(who->name, "ops");
    EXPECT_EQ(who->role, ERole::admin);
    EXPECT_FALSE(table.authenticate("s3cre"));
    EXPECT_FALSE(table.authenticate(""));
    EXPECT_EQ(CTokenTable::hex(CTokenTable::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(StandingGrant, EndsOnceAReloadRemovesTheTokenOrLowersItsRole)
{
    auto entry = [](const std::string& name, ERole role, const std::string& token) {
        return STokenEntry{name, role, CTokenTable::sha256(token)};
    };
    CTokenTable tokens;
    tokens.replace({entry("ops", ERole::operator_, "t-ops"), entry("view", ERole::viewer, "t-v")});
    CStandingGrant kept(tokens, "t-ops", ERole::operator_);
    CStandingGrant lowered(tokens, "t-ops", ERole::operator_);
    CStandingGrant removed(tokens, "t-v", ERole::viewer);
    CStandingGrant never(tokens, "t-none", ERole::viewer);
    EXPECT_TRUE(kept.valid() && lowered.valid() && removed.valid());
    EXPECT_FALSE(never.valid());
    tokens.replace({entry("ops", ERole::admin, "t-ops")});
    EXPECT_TRUE(kept.valid());
    EXPECT_FALSE(removed.valid());
    tokens.replace({entry("ops", ERole::viewer, "t-ops"), entry("view", ERole::viewer, "t-v")});
    EXPECT_FALSE(lowered.valid());
    // Revoked stays revoked, even when a later reload brings the token back.
    EXPECT_FALSE(removed.valid());
}

TEST(HistoryRing, KeepsTheNewestWithinItsCapacity)
{
    CHistoryRing ring(3);
    for (int i = 1; i <= 5; ++i) {
        STelemetry t;
        t.time = 1000 + i;
        t.powerW = i;
        ring.add(t);
    }
    EXPECT_EQ(ring.size(), 3u);
    Json::Value points = ring.toJson(0, 1006)["points"];
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0]["time"].asDouble(), 1003);
    EXPECT_EQ(points[2]["power_w"].asDouble(), 5);
    EXPECT_EQ(ring.toJson(1004, 1006)["points"].size(), 1u);
    EXPECT_EQ(ring.toJson(0, 1004.5 + CHistoryRing::dWindowS)["points"].size(), 1u);
}

TEST(MetricText, EscapesLabelValues)
{
    std::string out;
    appendLabelValue(out, "a\"b\\c\nd");
    EXPECT_EQ(out, "a\\\"b\\\\c\\nd");
    EXPECT_EQ(formatNumber(0.25), "0.25");
    EXPECT_EQ(formatNumber(1), "1");
}
