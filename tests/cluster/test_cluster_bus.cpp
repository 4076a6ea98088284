// The cluster layer against a real three-server NATS cluster: each test starts its own servers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ClusterStream.h"
#include "CommandRequester.h"
#include "CommandResponder.h"
#include "EventBus.h"
#include "IdempotencyGuard.h"
#include "JobBucket.h"
#include "NatsCluster.h"
#include "NatsLink.h"
#include "NodeLiveness.h"
#include "OwnerDirectory.h"
#include "SubjectToken.h"

using namespace pdulinkd;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// Waits (bounded) until the predicate holds.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds window = 10s)
{
    auto end = Clock::now() + window;
    while (!pred()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One node's link, each on its own server of the cluster.
std::unique_ptr<CNatsLink> linkTo(const CNatsCluster& nats, int nServer, const std::string& sName)
{
    CNatsLinkOptions o;
    o.m_servers = {nats.Url(nServer)};
    for (const std::string& url : nats.Urls())
        if (url != nats.Url(nServer)) o.m_servers.push_back(url);
    o.m_sName = sName;
    return std::make_unique<CNatsLink>(o);
}

class EchoHandler : public ICommandHandler {
public:
    void OnCommand(const std::string& sDevice, const std::string& sBody,
                   CCommandReply reply) override
    {
        ++m_nCalls;
        if (m_bSilent) return;
        // Answers from another thread, as the daemon's device queues do.
        std::thread([=] { reply.Send(sDevice + ":" + sBody); }).detach();
    }
    std::atomic<bool> m_bSilent{false};
    std::atomic<int> m_nCalls{0};
};

class EventLog : public IRemoteEventSink {
public:
    void OnRemoteEvent(const CClusterEvent& event) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<CClusterEvent> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<CClusterEvent> m_events;
};

class OwnerLog : public IOwnerListener {
public:
    void OnTakenOver(const std::string& sDevice, const COwnerRecord& record) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_taken.push_back(sDevice + "@" + record.m_sNode);
    }
    void OnOwnerChange(const COwnerRecord&) override { ++m_nChanges; }
    std::vector<std::string> Taken()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_taken;
    }
    std::atomic<int> m_nChanges{0};

private:
    std::mutex m_mutex;
    std::vector<std::string> m_taken;
};

class LostLog : public INodeListener {
public:
    void OnNodeLost(const std::string& sNode) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lost.push_back({sNode, Clock::now()});
    }
    std::vector<std::pair<std::string, Clock::time_point>> Lost()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lost;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, Clock::time_point>> m_lost;
};
}  // namespace

TEST(SubjectToken, EncodesEveryByteOutsideTheSafeSetAndDecodesBack)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dev-0001", "dev-0001"}, {"rack 7.a", "rack=207=2Ea"}, {"a*b>c", "a=2Ab=3Ec"},
        {"x=y", "x=3Dy"},         {"", "="},                      {"\xC3\xA9", "=C3=A9"}};
    for (const auto& [text, token] : cases) {
        EXPECT_EQ(CSubjectToken::Encode(text), token) << text;
        std::string back;
        EXPECT_TRUE(CSubjectToken::Decode(token, back)) << token;
        EXPECT_EQ(back, text);
    }
    std::string out;
    for (const char* bad : {"a.b", "=4", "=zz", "=41", "a b", ""})
        EXPECT_FALSE(CSubjectToken::Decode(bad, out)) << bad;
}

TEST(ClusterBus, CommandsReachTheHoldingNodeAndNobodyHoldingAnswersAtOnce)
{
    CNatsCluster nats;
    auto linkA = linkTo(nats, 0, "a");
    auto linkC = linkTo(nats, 2, "c");
    EchoHandler handler;
    CCommandResponder responder(*linkA, handler);
    CCommandRequester requester(*linkC);

    responder.Serve("rack 7.a");
    ASSERT_TRUE(eventually([&] {
        return requester.Request("rack 7.a", "on", 500).m_outcome ==
               CCommandRequester::Outcome::Answered;
    }));
    auto answer = requester.Request("rack 7.a", "{\"op\":\"switch\"}", 2000);
    EXPECT_EQ(answer.m_outcome, CCommandRequester::Outcome::Answered);
    EXPECT_EQ(answer.m_sBody, "rack 7.a:{\"op\":\"switch\"}");

    handler.m_bSilent = true;
    EXPECT_EQ(requester.Request("rack 7.a", "on", 300).m_outcome,
              CCommandRequester::Outcome::TimedOut);

    responder.Withdraw("rack 7.a");
    ASSERT_TRUE(eventually([&] {
        return requester.Request("rack 7.a", "on", 3000).m_outcome ==
               CCommandRequester::Outcome::Offline;
    }));
    auto start = Clock::now();
    EXPECT_EQ(requester.Request("never-seen", "on", 3000).m_outcome,
              CCommandRequester::Outcome::Offline);
    EXPECT_LT(Clock::now() - start, 1s);
}

// While a device moves, its old and new node both serve its subject for a moment: each command
// still reaches one of them, never both.
TEST(ClusterBus, ADeviceServedByTwoNodesAtOnceGetsEachCommandOnce)
{
    CNatsCluster nats;
    auto linkA = linkTo(nats, 0, "a");
    auto linkB = linkTo(nats, 1, "b");
    auto linkC = linkTo(nats, 2, "c");
    EchoHandler onA, onB;
    CCommandResponder responderA(*linkA, onA);
    CCommandResponder responderB(*linkB, onB);
    CCommandRequester requester(*linkC);
    responderA.Serve("dev-1");
    responderB.Serve("dev-1");
    // Both subscriptions have reached every server once each node has answered one.
    ASSERT_TRUE(eventually([&] {
        requester.Request("dev-1", "probe", 500);
        return onA.m_nCalls > 0 && onB.m_nCalls > 0;
    }));
    const int nBefore = onA.m_nCalls + onB.m_nCalls;
    constexpr int kCommands = 40;
    for (int i = 0; i < kCommands; ++i)
        ASSERT_EQ(requester.Request("dev-1", "on", 2000).m_outcome,
                  CCommandRequester::Outcome::Answered);
    EXPECT_EQ(onA.m_nCalls + onB.m_nCalls - nBefore, kCommands);
}

TEST(ClusterBus, EventsReachTheOtherNodesAndTheStoredKindsTheStream)
{
    CNatsCluster nats;
    auto linkA = linkTo(nats, 0, "a");
    auto linkC = linkTo(nats, 2, "c");
    CClusterStream::Ensure(*linkA, "hq", 3);
    EventLog logA, logC;
    CEventBus busA(*linkA, "hq", "a", logA);
    CEventBus busC(*linkC, "hq", "c", logC);
    // The subscriptions are in place once a round trip through each link is done.
    natsConnection_Flush(linkA->Connection());
    natsConnection_Flush(linkC->Connection());

    busC.Publish("dev.7", "warning", "{\"type\":\"A\"}");
    busC.Publish("dev.7", "telemetry", "{\"power_w\":5}");
    ASSERT_TRUE(eventually([&] { return logA.Events().size() == 2; }))
        << logA.Events().size() << " events, stored " << busC.Outbox().Stored() << ", resent "
        << busC.Outbox().Resent();
    // Stored kinds wait for the stream's acknowledgement; telemetry does not: either may be first.
    auto events = logA.Events();
    if (events[0].m_sKind != "warning") std::swap(events[0], events[1]);
    EXPECT_EQ(events[0].m_sNode, "c");
    EXPECT_EQ(events[0].m_sDevice, "dev.7");
    EXPECT_EQ(events[0].m_sKind, "warning");
    EXPECT_EQ(events[0].m_sBody, "{\"type\":\"A\"}");
    EXPECT_EQ(events[1].m_sKind, "telemetry");
    EXPECT_EQ(events[1].m_sBody, "{\"power_w\":5}");
    // A node's own events do not come back to it through NATS.
    EXPECT_TRUE(logC.Events().empty());

    ASSERT_TRUE(busC.Outbox().WaitEmpty(5s));
    EXPECT_EQ(CClusterStream::Count(*linkA, "hq"), 1u);
    auto stored = CClusterStream::Read(*linkA, "hq", "pdu.hq.*.warning", 10);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], "{\"type\":\"A\"}");
}

TEST(ClusterBus, NothingIsLostFromTheStreamWhenAServerRestartsUnderLoad)
{
    CNatsCluster nats;
    // Given only server 0, the link starts there (libnats shuffles a longer list) and learns the
    // other two from the cluster for its reconnect.
    CNatsLinkOptions o;
    o.m_servers = {nats.Url(0)};
    o.m_sName = "a";
    auto linkA = std::make_unique<CNatsLink>(o);
    CClusterStream::Ensure(*linkA, "hq", 3);
    EventLog log;
    CEventBus bus(*linkA, "hq", "a", log);
    constexpr int kEvents = 3000;
    std::thread publisher([&] {
        for (int i = 0; i < kEvents; ++i) {
            bus.Publish("dev-" + std::to_string(i % 50), "outlets",
                        "{\"n\":" + std::to_string(i) + "}");
            if (i % 100 == 0) std::this_thread::sleep_for(20ms);
        }
    });
    std::this_thread::sleep_for(200ms);
    // The server node a's link uses goes away mid-stream and comes back.
    nats.Stop(0);
    std::this_thread::sleep_for(500ms);
    nats.Start(0);
    publisher.join();
    ASSERT_TRUE(bus.Outbox().WaitEmpty(30s));
    EXPECT_TRUE(eventually([&] { return linkA->Reconnects() >= 1; }, 5s));
    EXPECT_EQ(bus.Outbox().Dropped(), 0u);
    EXPECT_EQ(CClusterStream::Count(*linkA, "hq"), static_cast<std::uint64_t>(kEvents));
}

TEST(ClusterBus, TheLatestLoginWinsAcrossNodes)
{
    CNatsCluster nats;
    auto linkA = linkTo(nats, 0, "a");
    auto linkB = linkTo(nats, 1, "b");
    auto linkC = linkTo(nats, 2, "c");
    OwnerLog logA, logB, logC;
    COwnerDirectory ownersA(*linkA, "a", 3, logA);
    COwnerDirectory ownersB(*linkB, "b", 3, logB);
    COwnerDirectory ownersC(*linkC, "c", 3, logC);
    ASSERT_TRUE(ownersC.WaitInitial(5s));

    Json::Value info(Json::objectValue);
    info["ip"] = "127.0.0.1";
    std::uint64_t nFirst = ownersA.Claim("dev-1", info);
    std::uint64_t nSecond = ownersB.Claim("dev-1", info);
    EXPECT_GT(nSecond, nFirst);
    ASSERT_TRUE(eventually([&] { return logA.Taken().size() == 1; }));
    EXPECT_EQ(logA.Taken()[0], "dev-1@b");
    EXPECT_TRUE(logB.Taken().empty());

    // a's connection ends after b took over: b's record stands.
    ownersA.Release("dev-1", "replaced");
    COwnerRecord record;
    ASSERT_TRUE(eventually([&] {
        return ownersC.Find("dev-1", record) && record.m_nEpoch == nSecond;
    }));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(ownersC.Find("dev-1", record));
    EXPECT_EQ(record.m_sNode, "b");
    EXPECT_TRUE(record.m_bOnline);

    // b's connection ends: offline with its reason, on every node.
    ownersB.Release("dev-1", "closed");
    ASSERT_TRUE(eventually([&] { return ownersA.Find("dev-1", record) && !record.m_bOnline; }));
    EXPECT_EQ(record.m_sReason, "closed");
    EXPECT_EQ(record.m_sNode, "b");

    // A survivor's mark loses against a login that came after the record it saw.
    ownersA.Claim("dev-1", info);
    EXPECT_FALSE(ownersC.MarkLost(record, "node_lost"));
}

TEST(ClusterBus, ANodeThatStopsBeatingIsLostWithinTheWindowAndOnlyOnce)
{
    CNatsCluster nats;
    auto linkA = linkTo(nats, 0, "a");
    auto linkB = linkTo(nats, 1, "b");
    LostLog lostA;
    LostLog lostB;
    CNodeLiveness liveA(*linkA, {"a", "hq", {"127.0.0.1:8081"}, false, 1}, 3, lostA);
    auto liveB = std::make_unique<CNodeLiveness>(
        *linkB, CNodeInfo{"b", "hq", {"127.0.0.1:8082"}, false, 2}, 3, lostB);
    ASSERT_TRUE(eventually([&] { return liveA.Nodes().size() == 2 && liveB->Nodes().size() == 2; }));
    EXPECT_TRUE(liveA.LeadsChores());
    EXPECT_FALSE(liveB->LeadsChores());
    EXPECT_EQ(liveA.Nodes()[1].m_http[0], "127.0.0.1:8082");

    // b's link dies as with a killed process: no orderly leave reaches the bucket.
    auto cut = Clock::now();
    natsConnection_Close(linkB->Connection());
    ASSERT_TRUE(eventually([&] { return lostA.Lost().size() == 1; }, 6s));
    EXPECT_EQ(lostA.Lost()[0].first, "b");
    EXPECT_LT(lostA.Lost()[0].second - cut, 4s);
    EXPECT_FALSE(liveA.Alive("b"));
    EXPECT_EQ(liveA.Nodes().size(), 1u);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(lostA.Lost().size(), 1u);
    liveB.reset();
}

TEST(ClusterBus, JobsOfADeadNodeAreFoundByDeviceOnAnyNode)
{
    CNatsCluster nats;
    auto linkA = linkTo(nats, 0, "a");
    auto linkC = linkTo(nats, 2, "c");
    CJobBucket jobsA(*linkA, 3, "a");
    CJobBucket jobsC(*linkC, 3, "c");
    Json::Value job(Json::objectValue);
    job["id"] = "j-1";
    job["device"] = "dev-4";
    job["node"] = "a";
    job["state"] = "running";
    jobsA.Write(job);
    ASSERT_TRUE(eventually([&] { return jobsC.OpenFor("dev-4").size() == 1; }));
    EXPECT_EQ(jobsC.OpenOf("a").size(), 1u);
    EXPECT_TRUE(jobsC.OpenFor("dev-5").empty());
    // A read is a direct get, which any replica may answer, c's own server's first; that one may
    // apply the write only after the leader's consumer has delivered it to the watch.
    Json::Value read;
    ASSERT_TRUE(eventually([&] { return jobsC.Read("j-1", read); }));
    EXPECT_EQ(read["state"], "running");

    job["node"] = "c";
    job["state"] = "done";
    jobsC.Write(job);
    ASSERT_TRUE(eventually([&] { return jobsA.OpenFor("dev-4").empty(); }));
    EXPECT_TRUE(jobsA.OpenOf("a").empty());
}

TEST(ClusterBus, ARetryWithTheSameKeyGetsTheFirstAnswerOnAnyNode)
{
    CNatsCluster nats;
    auto linkA = linkTo(nats, 0, "a");
    auto linkB = linkTo(nats, 1, "b");
    CIdempotencyGuard guardA(*linkA, 3);
    CIdempotencyGuard guardB(*linkB, 3);
    CIdempotencyGuard::SAnswer answer;
    const std::string sScope = "ops POST /api/v1/devices/dev-1/outlets/3/power";
    // The power handler's stored form of its answer.
    const std::string sStored = R"({"body":"{\"outlet\":3,\"state\":\"on\"}","location":""})";
    EXPECT_EQ(guardA.begin(sScope, "k-1", answer, 5s), CIdempotencyGuard::ETurn::first);
    // Still under way on a: b waits, then reports it busy.
    EXPECT_EQ(guardB.begin(sScope, "k-1", answer, 200ms), CIdempotencyGuard::ETurn::busy);
    std::thread finish([&] {
        std::this_thread::sleep_for(300ms);
        guardA.finish(sScope, "k-1", {200, sStored});
    });
    EXPECT_EQ(guardB.begin(sScope, "k-1", answer, 3s), CIdempotencyGuard::ETurn::replay);
    finish.join();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, sStored);
    // Another caller's key of the same text is its own.
    EXPECT_EQ(guardB.begin("viewer POST /x", "k-1", answer, 5s), CIdempotencyGuard::ETurn::first);
    EXPECT_EQ(CIdempotencyGuard::BucketKey(sScope, "k-1").size(), 64u);
}
