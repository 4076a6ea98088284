// The daemon's model without a library service: the event ring, its streams, their resume and
// caps, the bounded command queues, the token table and the history ring's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "CommandQueues.h"
#include "EventHub.h"
#include "EventRing.h"
#include "HistoryRing.h"
#include "MetricText.h"
#include "StandingGrant.h"
#include "Telemetry.h"
#include "TokenTable.h"

using namespace pdulinkd;

namespace {

// Drives the event hub, its ring, the command queues, the token table and the history ring
// directly, with no service behind them. In the hub tests events go in through publish and come
// out through a stream's read, which moves that stream's cursor on, so what a later read returns
// depends on the earlier ones. Events without a given base are numbered from 1, which lets the
// expected ids be written out as plain lists. The threaded tests use short sleeps only to make an
// interleaving likely; their results rest on joins, atomics and bounded loops.
const SStreamOwner owner{"viewer", "127.0.0.1"};

// Opens a stream that no cap may refuse. The caller owns it, and its place in the hub lasts as
// long as the pointer: in drain(*subscribe(hub, 1)) the stream is gone at the end of that
// statement.
std::unique_ptr<CSubscription> subscribe(CEventHub& hub, std::uint64_t lastId,
                                         const SStreamOwner& who = owner)
{
    EStreamCap refused = EStreamCap::none;
    auto s = hub.subscribe(lastId, who, refused);
    EXPECT_EQ(refused, EStreamCap::none);
    return s;
}

// What one stream reads until nothing follows its cursor: the ids, with 0 for a gap.
std::vector<std::uint64_t> drain(CSubscription& s)
{
    // A gap and events may arrive in one batch, and the 0 goes in first because the gap lies
    // before them. No event here has the id 0, so the mark is unambiguous.
    std::vector<std::uint64_t> ids;
    CSubscription::SBatch batch;
    // The bound of 1000 rounds ends the loop even if a stream reported a gap on every read.
    for (int n = 0; n < 1000 && s.read(batch) && (batch.gap || !batch.events.empty()); ++n) {
        if (batch.gap) ids.push_back(0);
        for (const EventPtr& e : batch.events) ids.push_back(e->id);
    }
    return ids;
}

}  // namespace

TEST(EventHub, ResumesAfterLastEventIdAndReportsAGap)
{
    // The ring holds three events, so after five are published it keeps 3, 4 and 5. Resuming after
    // 3 needs only 4 and 5, hence no gap.
    CEventHub hub({3, 1 << 20});
    for (int i = 0; i < 5; ++i) hub.publish("outlets", Json::Value(i));
    auto s = subscribe(hub, 3);
    EXPECT_EQ(drain(*s), (std::vector<std::uint64_t>{4, 5}));
    // 2 has left the ring of three: a gap, then the oldest kept.
    EXPECT_EQ(drain(*subscribe(hub, 1)), (std::vector<std::uint64_t>{0, 3, 4, 5}));
    // The drain above left this stream's cursor at 5, so the next read holds just event 6. Its
    // data is JSON text, which is why the string keeps its quotes inside the frame.
    hub.publish("job", Json::Value("x"));
    CSubscription::SBatch batch;
    ASSERT_TRUE(s->read(batch));
    ASSERT_EQ(batch.events.size(), 1u);
    EXPECT_EQ(batch.events[0]->data, "\"x\"");
    EXPECT_EQ(batch.events[0]->frame, "id: 6\nevent: job\ndata: \"x\"\n\n");
}

TEST(EventHub, AnIdNotOfThisRunIsAGapWithNothingReplayed)
{
    // Ids start right after the base, so the three events are base + 1 to base + 3.
    const std::uint64_t base = 1000000;
    CEventHub hub({8, 1 << 20}, base);
    for (int i = 0; i < 3; ++i) hub.publish("outlets", Json::Value(i));
    EXPECT_EQ(hub.lastId(), base + 3);
    // (Last-Event-ID, what the stream reads first: 0 a gap)
    struct SCase {
        std::uint64_t lastId;
        std::vector<std::uint64_t> read;
    };
    // Id 0 means a new stream, which starts at the present without a gap. 17 and the base itself
    // were never given to an event of this hub, and base + 4 lies past the newest, so these read a
    // gap and no events. Only base + 1 to base + 3 can be resumed from, and base + 3 has nothing
    // after it.
    for (const SCase& c :
         {SCase{0, {}}, SCase{17, {0}}, SCase{base, {0}}, SCase{base + 1, {base + 2, base + 3}},
          SCase{base + 3, {}}, SCase{base + 4, {0}}, SCase{base * 2, {0}}}) {
        SCOPED_TRACE(c.lastId);
        EXPECT_EQ(drain(*subscribe(hub, c.lastId)), c.read);
    }
    // Each stream in the loop was a temporary, so each has already given its place back.
    EXPECT_EQ(hub.subscriberCount(), 0u);
    EXPECT_GT(CEventHub::wallClockBase(), 1700000000000000u);
    // Below 2^53 a double holds every integer exactly, so an id survives a reader that parses
    // numbers as doubles.
    EXPECT_LT(CEventHub::wallClockBase(), 1ull << 53);
}

TEST(EventHub, ForwardsLocalEventsOnlyAndInOrderPerPublisher)
{
    CEventHub hub;
    std::vector<std::uint64_t> forwarded;
    std::mutex mutex;
    // The callback captures locals by reference, so the list and the mutex are declared after the
    // hub but used only during the publishes below.
    hub.setForwarder([&](const SEvent& e) {
        std::lock_guard<std::mutex> lock(mutex);
        forwarded.push_back(e.id);
    });
    hub.publish("presence", Json::Value(1));
    // The remote event takes id 2 from the same sequence but is not forwarded, which leaves 1 and
    // 3. The list is checked without waiting, so forwarding must be finished when publish returns.
    hub.publishRemote("presence", Json::Value(Json::objectValue), "node-b");
    hub.publish("presence", Json::Value(2));
    EXPECT_EQ(forwarded, (std::vector<std::uint64_t>{1, 3}));
}

TEST(EventRing, KeepsTheNewestWithinItsCountAndBytes)
{
    auto event = [](std::uint64_t id, std::size_t size) {
        auto e = std::make_shared<SEvent>();
        e->id = id;
        e->frame.assign(size, 'x');
        return EventPtr(e);
    };
    // The cost of one event with a 100-byte frame. All rows use that frame size, so the ring's
    // byte count must be a multiple of it.
    const std::size_t one = CEventRing::footprint(*event(1, 100));
    // (count bound, byte bound, frame size, events pushed, oldest kept)
    struct SCase {
        std::size_t maxEvents, maxBytes, size;
        std::uint64_t pushed, first;
    };
    // Ten pushed into four places leave 7 to 10; room for three footprints leaves 8 to 10. A bound
    // of 10 bytes is smaller than a single event, yet the newest, 3, stays: the ring never evicts
    // its last event. Two events in four places evict nothing, so 1 is still the first.
    for (const SCase& c : {SCase{4, 1 << 20, 100, 10, 7}, SCase{100, 3 * one, 100, 10, 8},
                           SCase{100, 10, 100, 3, 3}, SCase{4, 1 << 20, 100, 2, 1}}) {
        SCOPED_TRACE(testing::Message() << c.maxEvents << "/" << c.maxBytes);
        CEventRing ring(c.maxEvents, c.maxBytes);
        std::vector<EventPtr> evicted;
        for (std::uint64_t id = 1; id <= c.pushed; ++id) ring.push(event(id, c.size), evicted);
        EXPECT_EQ(ring.firstId(), c.first);
        // An event is either still in the ring or handed out through evicted; none may vanish or
        // be counted twice.
        EXPECT_EQ(ring.size() + evicted.size(), c.pushed);
        EXPECT_EQ(ring.bytes(), ring.size() * one);
    }
    // A copy stops at its count, and at its bytes past the first event.
    CEventRing ring(100, 1 << 20);
    std::vector<EventPtr> evicted, out;
    for (std::uint64_t id = 1; id <= 10; ++id) ring.push(event(id, 100), evicted);
    // The return value is the id of the last event copied, ready to be the next cursor. After 2
    // with a count of three come 3, 4 and 5. A limit of 10 bytes still yields event 8, so one
    // large event cannot stall a reader, and with nothing after 10 the cursor comes back
    // unchanged.
    EXPECT_EQ(ring.copyAfter(2, 3, 1 << 20, out), 5u);
    EXPECT_EQ(ring.copyAfter(5, 100, 250, out), 7u);
    EXPECT_EQ(ring.copyAfter(7, 100, 10, out), 8u);
    EXPECT_EQ(ring.copyAfter(10, 100, 1 << 20, out), 10u);
    // Each call appends to out without clearing it: 3 + 2 + 1 + 0 events.
    EXPECT_EQ(out.size(), 6u);
}

TEST(EventHub, AReaderThatFallsBehindGetsAGapAndHoldsNothing)
{
    // The fast reader drains after each publish, so it is never more than one event behind a ring
    // of four. The slow one reads nothing until all 100 are published.
    CEventHub hub({4, 1 << 20});
    auto slow = subscribe(hub, 0);
    auto fast = subscribe(hub, 0);
    std::vector<std::uint64_t> fastRead;
    for (int i = 0; i < 100; ++i) {
        hub.publish("telemetry", Json::Value(i));
        for (std::uint64_t id : drain(*fast)) fastRead.push_back(id);
    }
    EXPECT_EQ(fastRead.size(), 100u);
    EXPECT_TRUE(std::is_sorted(fastRead.begin(), fastRead.end()));
    EXPECT_EQ(fastRead.front(), 1u);
    // The slow reader's events were never copied for it: the ring alone held them.
    EXPECT_EQ(drain(*slow), (std::vector<std::uint64_t>{0, 97, 98, 99, 100}));
    // The gap is reported once. The read moved the cursor to 100, so event 101 follows without
    // another 0.
    EXPECT_EQ(slow->cursor(), 100u);
    hub.publish("telemetry", Json::Value(100));
    EXPECT_EQ(drain(*slow), (std::vector<std::uint64_t>{101}));
}

TEST(EventHub, ReadersShareOneCopyOfEachEvent)
{
    CEventHub hub({16, 1 << 20});
    hub.publish("outlets", Json::Value(1));
    // This stream starts after event 1 and the other resumes from id 1, so both read exactly event
    // 2 and their pointers can be compared.
    auto live = subscribe(hub, 0);
    hub.publish("outlets", Json::Value(2));
    auto resumed = subscribe(hub, 1);
    CSubscription::SBatch a, b;
    ASSERT_TRUE(live->read(a));
    ASSERT_TRUE(resumed->read(b));
    ASSERT_EQ(a.events.size(), 1u);
    ASSERT_EQ(b.events.size(), 1u);
    EXPECT_EQ(a.events[0].get(), b.events[0].get());
    // The ring, and the two batches.
    EXPECT_EQ(a.events[0].use_count(), 3);
}

TEST(EventHub, StreamsAreCappedPerTokenAndPerSource)
{
    // The last two numbers are the caps: two streams per token, three per source.
    CEventHub hub({16, 1 << 20, 2, 3});
    std::vector<std::unique_ptr<CSubscription>> held;
    // (token, source, refused by) in order, all held open
    struct SCase {
        const char* token;
        const char* source;
        EStreamCap refused;
    };
    // The third stream of "a" meets its token's cap although h3 is unused. Then a, b and c fill
    // h1, so "d" is refused there by source but accepted from h2. Five of the seven stay open.
    for (const SCase& c : {SCase{"a", "h1", EStreamCap::none}, SCase{"a", "h2", EStreamCap::none},
                           SCase{"a", "h3", EStreamCap::token}, SCase{"b", "h1", EStreamCap::none},
                           SCase{"c", "h1", EStreamCap::none}, SCase{"d", "h1", EStreamCap::source},
                           SCase{"d", "h2", EStreamCap::none}}) {
        SCOPED_TRACE(std::string(c.token) + "@" + c.source);
        EStreamCap refused = EStreamCap::none;
        auto s = hub.subscribe(0, {c.token, c.source}, refused);
        EXPECT_EQ(refused, c.refused);
        // A refusal shows twice, as a null stream and as the cap that caused it.
        EXPECT_EQ(s == nullptr, c.refused != EStreamCap::none);
        if (s) held.push_back(std::move(s));
    }
    EXPECT_EQ(hub.subscriberCount(), 5u);
    // A stream that ends gives its place back to its token and its source.
    held.erase(held.begin());
    EStreamCap refused = EStreamCap::none;
    // The erased stream was a@h1, and both that token and that source were full, so this succeeds
    // only if both counts went down. The new stream is a temporary, hence four remain.
    EXPECT_NE(hub.subscribe(0, {"a", "h1"}, refused), nullptr);
    EXPECT_EQ(hub.subscriberCount(), 4u);
}

TEST(EventHub, AWaitingReaderWakesForAnEventAndForTheClose)
{
    CEventHub hub;
    auto s = subscribe(hub, 0);
    auto start = std::chrono::steady_clock::now();
    // Nothing is published yet, so this wait must run its full 0.05 s.
    s->wait(0.05);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    std::thread publisher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hub.publish("outlets", Json::Value(1));
    });
    CSubscription::SBatch batch;
    // Works whether the event comes before or during the wait, because the stream is read again
    // after each wake. The loop ends on the first batch with events.
    for (int n = 0; n < 100 && s->read(batch) && batch.events.empty(); ++n) s->wait(10);
    publisher.join();
    ASSERT_EQ(batch.events.size(), 1u);
    hub.publish("outlets", Json::Value(2));
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hub.closeAll();
    });
    // What was published before the close is still read, then the stream ends.
    std::vector<std::uint64_t> ids;
    // Empty batches while the stream is open are normal and lead to another wait. Only a false
    // read, which comes once event 2 is delivered and the hub is closed, ends the loop.
    for (int n = 0; n < 100 && s->read(batch); ++n) {
        for (const EventPtr& e : batch.events) ids.push_back(e->id);
        if (batch.events.empty()) s->wait(10);
    }
    closer.join();
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{2}));
    // On a closed hub the first read already fails, even though event 2 follows id 1.
    EXPECT_FALSE(subscribe(hub, 1)->read(batch));
}

TEST(EventHub, OneEventWakesEveryWaitingReaderThoughItsPublisherSignalsTwo)
{
    CEventHub hub;
    constexpr int nReaders = 64;
    // Held until every reader is done, so only reads pass the wake on.
    std::vector<std::unique_ptr<CSubscription>> streams;
    // All streams exist before the publish, so event 1 is new to each of them however late its
    // thread starts.
    for (int r = 0; r < nReaders; ++r) streams.push_back(subscribe(hub, 0));
    std::vector<std::thread> readers;
    std::atomic<int> woken{0};
    for (auto& s : streams)
        readers.emplace_back([&] {
            auto start = std::chrono::steady_clock::now();
            // One wait: the readers woken before it pass the wake on; a reader missed would
            // sleep out its whole deadline.
            s->wait(30);
            CSubscription::SBatch batch;
            // The 20 s limit lies between a prompt wake and the 30 s deadline, so a reader that
            // merely timed out is not counted even though it could read the event by then.
            if (std::chrono::steady_clock::now() - start < std::chrono::seconds(20) &&
                s->read(batch) && batch.events.size() == 1)
                ++woken;
        });
    hub.publish("outlets", Json::Value(1));
    for (auto& t : readers) t.join();
    EXPECT_EQ(woken.load(), nReaders);
}

TEST(EventHub, ConcurrentPublishersGiveEachReaderEveryEventInIdOrder)
{
    // Room for far more than the 4000 events published, so no reader can fall out of the ring and
    // a gap would be an error.
    CEventHub hub({100000, 1 << 30});
    constexpr int nReaders = 8, nPublishers = 4, nEach = 1000;
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized; each reader touches only its own element,
    // so no lock is needed.
    std::vector<std::vector<std::uint64_t>> read(nReaders);
    std::atomic<int> subscribed{0};
    for (int r = 0; r < nReaders; ++r)
        threads.emplace_back([&, r] {
            auto s = subscribe(hub, 0);
            // A stream opened with id 0 starts at the present. Publishing waits for this count, or
            // a late reader would miss the first ids and never reach 4000.
            ++subscribed;
            CSubscription::SBatch batch;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (read[r].size() < nPublishers * nEach && std::chrono::steady_clock::now() < deadline &&
                   s->read(batch)) {
                EXPECT_FALSE(batch.gap);
                for (const EventPtr& e : batch.events) read[r].push_back(e->id);
                // A short wait, so that the deadline in the loop's condition is looked at again.
                if (batch.events.empty()) s->wait(0.5);
            }
        });
    while (subscribed.load() < nReaders) std::this_thread::yield();
    for (int t = 0; t < nPublishers; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < nEach; ++i) hub.publish("outlets", Json::Value(i));
        });
    // Streams come and go meanwhile, under the same lock.
    threads.emplace_back([&] {
        // Resuming from half the newest id makes each of these streams replay while others
        // publish. The separate owner keeps them from using up the readers' places.
        for (int i = 0; i < 200; ++i) drain(*subscribe(hub, hub.lastId() / 2, {"other", "h"}));
    });
    for (auto& t : threads) t.join();
    for (const auto& ids : read) {
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(nPublishers * nEach));
        // Ids run from 1 to 4000 without a hole or a swap, though four threads published them.
        for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i + 1);
    }
    EXPECT_EQ(hub.subscriberCount(), 0u);
}

TEST(CommandQueues, OneDeviceInOrderAndBounded)
{
    CCommandQueues queues(4, 3);
    const SDeadline later = SDeadline::in(60);
    std::mutex mutex;
    std::vector<int> order;
    // Tasks spin until this is set, so the queue of "a" fills up while the test submits.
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
    // If task 1 is already running, 2, 3 and 4 wait behind it and 5 and 6 are refused: four
    // accepted. If it has not been picked up it takes one of the three places itself, and only 2
    // and 3 get in: three accepted.
    for (int n = 2; n <= 6; ++n) accepted += queues.submit("a", later, task(n)) ? 1 : 0;
    EXPECT_LE(accepted, 4);
    EXPECT_GE(accepted, 3);
    // The bound is per device: "b" accepts a task while "a" is full.
    EXPECT_TRUE(queues.submit("b", later, task(100)));
    release = true;
    // Stopping runs what was accepted before it returns, so release must be set first or the
    // spinning tasks would hold it up for ever. Afterwards order can be read without the lock.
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
    // The task has run by the time this returns, so a plain variable is enough for its thread id.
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
    // Tries again only when refused. Whichever thread reaches "b" first, both tasks are accepted
    // and run, and done ends at 2.
    while (queues.submit("b", later, [&](CCommandQueues::ETurn) { ++done; }) == false)
        std::this_thread::yield();
    release = true;
    // Joined before the stop, so the holder has handed in its task while the queues still take
    // work.
    holder.join();
    queues.stop();
    EXPECT_EQ(done.load(), 2);
}

TEST(TokenTable, MatchesByHashOnly)
{
    CTokenTable table;
    // The table is given only the digest; the plain token appears again just as the argument to
    // authenticate.
    STokenEntry admin{"ops", ERole::admin, CTokenTable::sha256("s3cret")};
    table.replace({admin});
    auto who = table.authenticate("s3cret");
    ASSERT_TRUE(who);
    EXPECT_EQ(who->name, "ops");
    EXPECT_EQ(who->role, ERole::admin);
    // A prefix of the token hashes to something unrelated, and an empty token matches no entry.
    EXPECT_FALSE(table.authenticate("s3cre"));
    EXPECT_FALSE(table.authenticate(""));
    // The well-known SHA-256 example for "abc" pins the digest and its lowercase hex form, on
    // which stored hashes depend.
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
    // Each grant keeps referring to the table and names the least role it needs, so a later
    // replace can end it.
    CStandingGrant kept(tokens, "t-ops", ERole::operator_);
    CStandingGrant lowered(tokens, "t-ops", ERole::operator_);
    CStandingGrant removed(tokens, "t-v", ERole::viewer);
    CStandingGrant never(tokens, "t-none", ERole::viewer);
    EXPECT_TRUE(kept.valid() && lowered.valid() && removed.valid());
    EXPECT_FALSE(never.valid());
    // Replace swaps the whole table: "view" is gone, which ends its grant, while "ops" rises to
    // admin and still covers the operator role asked for.
    tokens.replace({entry("ops", ERole::admin, "t-ops")});
    EXPECT_TRUE(kept.valid());
    EXPECT_FALSE(removed.valid());
    // Now "ops" falls below operator, and "view" returns with its old token and role. A fresh
    // lookup would accept "view" again, so the last check shows that the grant remembers its end.
    tokens.replace({entry("ops", ERole::viewer, "t-ops"), entry("view", ERole::viewer, "t-v")});
    EXPECT_FALSE(lowered.valid());
    // Revoked stays revoked, even when a later reload brings the token back.
    EXPECT_FALSE(removed.valid());
}

TEST(HistoryRing, KeepsTheNewestWithinItsCapacity)
{
    // Five reports with times 1001 to 1005 go into three places, leaving 1003 to 1005.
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
    // The lower bound is exclusive: asking after 1004 returns only 1005.
    EXPECT_EQ(ring.toJson(1004, 1006)["points"].size(), 1u);
    // Here the bound of 0 plays no part. The window reaches back from the second argument to
    // 1004.5, which cuts off 1003 and 1004.
    EXPECT_EQ(ring.toJson(0, 1004.5 + CHistoryRing::dWindowS)["points"].size(), 1u);
}

TEST(MetricText, EscapesLabelValues)
{
    std::string out;
    // Quote, backslash and newline are the three characters escaped; each becomes two.
    appendLabelValue(out, "a\"b\\c\nd");
    EXPECT_EQ(out, "a\\\"b\\\\c\\nd");
    EXPECT_EQ(formatNumber(0.25), "0.25");
    EXPECT_EQ(formatNumber(1), "1");
}
