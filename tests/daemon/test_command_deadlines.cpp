// One deadline per command, without a library service: a fake library call that blocks on a
// gate stands in for the device. A command still queued at its deadline never reaches the
// library; one that began in time is heard however long it runs; a switch sent but not
// confirmed is audited "unconfirmed", then as the device's next outlet report shows it (a
// confirmation while the call ran counts, a plain report then does not); a job step that a
// cancel reached, here or through the store, never runs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <json/json.h>

#include "Audit.h"
#include "Clock.h"
#include "DeviceCache.h"
#include "EventHub.h"
#include "JobRunner.h"
#include "JsonText.h"
#include "LocalCommands.h"
#include "LocalDirectory.h"
#include "MemoryJobStore.h"
#include "OutletNames.h"
#include "PowerControl.h"
#include "SwitchObserver.h"

using namespace pdulinkd;
using namespace std::chrono_literals;

namespace {

// Every wait of these tests ends by then at the latest.
constexpr auto kBound = 10s;

// pdu_set_switch as a test drives it: each call is counted, runs `during` once it began, waits
// for the gate and returns `code`.
class CFakeLibrary {
public:
    SLibraryCalls calls()
    {
        SLibraryCalls c;
        c.setSwitch = [this](const char*, const int*, int) { return setSwitch(); };
        return c;
    }

    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }

    bool awaitCalls(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, kBound, [&] { return m_callCount >= n; });
    }

    int callsMade()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_callCount;
    }

    int code = PDU_OK;
    std::function<void()> during;

private:
    int setSwitch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_callCount;
        m_cv.notify_all();
        if (during) {
            lock.unlock();
            during();
            lock.lock();
        }
        m_cv.wait_for(lock, kBound, [&] { return m_open; });
        return code;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    int m_callCount = 0;
};

void awaitPassed(SDeadline deadline)
{
    while (!deadline.passed()) std::this_thread::sleep_for(5ms);
}

struct SDeadlineCase {
    const char* name;
    bool behindAnother;   // another switch of the device holds the library call first
    double deadlineS;
    bool openAfterDeadline;  // the gate opens only once the deadline passed
    int code;             // what the library returns
    SCommandResult::EKind kind;
    bool sent;
    int calls;            // library calls made, the other switch's included
};

void PrintTo(const SDeadlineCase& c, std::ostream* out) { *out << c.name; }

class CommandDeadline : public ::testing::TestWithParam<SDeadlineCase> {};

TEST_P(CommandDeadline, ReachesTheLibraryOnlyInTimeAndIsAlwaysHeard)
{
    const SDeadlineCase& c = GetParam();
    CFakeLibrary library;
    library.code = c.code;
    CDeviceCache cache(8);
    CCommandStats stats;
    CLocalCommands local(cache, stats, nullptr, 2, 4, library.calls());
    std::thread other;
    if (c.behindAnother) {
        other = std::thread([&] { local.switchAndWait("dev", 1, true, SDeadline::in(60)); });
        EXPECT_TRUE(library.awaitCalls(1));
    }
    const SDeadline deadline = SDeadline::in(c.deadlineS);
    SCommandResult result;
    std::thread caller([&] { result = local.switchAndWait("dev", 2, true, deadline); });
    if (!c.behindAnother) {
        EXPECT_TRUE(library.awaitCalls(1));
    }
    if (c.openAfterDeadline) awaitPassed(deadline);
    library.open();
    caller.join();
    if (other.joinable()) other.join();
    local.stop();
    EXPECT_EQ(result.kind, c.kind) << result.message;
    EXPECT_EQ(result.sent, c.sent) << result.message;
    EXPECT_EQ(library.callsMade(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandDeadline,
    ::testing::Values(
        SDeadlineCase{"QueuedPastItsDeadline", true, 0.05, true, PDU_OK,
                      SCommandResult::EKind::timeout, false, 1},
        SDeadlineCase{"PastItsDeadlineWhileTheCallRuns", false, 0.3, true, PDU_OK,
                      SCommandResult::EKind::ok, true, 1},
        SDeadlineCase{"InTime", false, 4, false, PDU_OK, SCommandResult::EKind::ok, true, 1},
        SDeadlineCase{"InTimeBehindAnother", true, 4, false, PDU_OK, SCommandResult::EKind::ok,
                      true, 2},
        SDeadlineCase{"SentButNotConfirmed", false, 4, false, PDU_E_TIMEOUT,
                      SCommandResult::EKind::timeout, true, 1}),
    [](const ::testing::TestParamInfo<SDeadlineCase>& p) { return std::string(p.param.name); });

// The model of one node around the fake library: an online device "dev", its commands,
// jobs, audit and switch observer.
struct SNode {
    explicit SNode(CFakeLibrary& library, double observeS = 30)
        : local(cache, stats, nullptr, 2, 4, library.calls()), observer(hub, audit, observeS),
          jobs(store, local, hub, audit, observer),
          power(directory, local, jobs, outlets, audit, observer)
    {
        cache.online("dev", "127.0.0.1", "1", "pdusim", nowUnix());
        Json::Value presence(Json::objectValue);
        presence["id"] = "dev";
        presence["online"] = true;
        hub.publish("presence", presence);
    }
    ~SNode()
    {
        jobs.stop();
        local.stop();
        observer.stop();
    }

    // The device's newest audit records once there are n, newest first.
    Json::Value awaitAudit(Json::ArrayIndex n)
    {
        auto until = std::chrono::steady_clock::now() + kBound;
        Json::Value records;
        do {
            records = audit.toJson(10)["records"];
            if (records.size() >= n) break;
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < until);
        return records;
    }

    // The bridge's "outlets" event: reason "iostate" (the device's report), "open" or "close"
    // (a confirmation).
    void report(const std::string& id, int io8, const char* reason)
    {
        Json::Value data(Json::objectValue);
        data["id"] = id;
        data["io8"] = io8;
        data["reason"] = reason;
        hub.publish("outlets", data);
    }

    CDeviceCache cache{8};
    CCommandStats stats;
    CLocalCommands local;
    CLocalDirectory directory{cache};
    CEventHub hub{{1000, 1 << 20}, CEventHub::wallClockBase()};
    CAudit audit;
    CSwitchObserver observer;
    CMemoryJobStore store;
    CJobRunner jobs;
    COutletNames outlets;
    CPowerControl power;
};

struct SObserveCase {
    const char* name;
    const char* during;  // the reason of a report of "dev" while the call runs, or nullptr
    int duringIo8;
    int reports;         // reports of "dev" (io8 below) after the call, after one of "other"
    int io8;
    const char* result;  // the second audit record's
    const char* message;
};

void PrintTo(const SObserveCase& c, std::ostream* out) { *out << c.name; }

class UnconfirmedSwitch : public ::testing::TestWithParam<SObserveCase> {};

TEST_P(UnconfirmedSwitch, IsAuditedThenAsTheNextReportShowsIt)
{
    const SObserveCase& c = GetParam();
    CFakeLibrary library;
    library.code = PDU_E_TIMEOUT;
    library.open();
    // Long enough for any machine, but where no report is to count.
    SNode node(library, c.reports || c.during ? 30 : 0.3);
    if (c.during) library.during = [&] { node.report("dev", c.duringIo8, c.during); };
    SPowerRequest request;
    request.device = "dev";
    request.mask = 4;
    request.state = "on";
    request.who = {"ops", ERole::operator_};
    SPowerOutcome outcome = node.power.apply(request);
    EXPECT_EQ(outcome.error.code, "timeout");
    EXPECT_TRUE(outcome.sent);
    node.report("other", 0xff, "iostate");
    for (int i = 0; i < c.reports; ++i) node.report("dev", c.io8, "iostate");
    Json::Value records = node.awaitAudit(2);
    ASSERT_EQ(records.size(), 2u) << records;
    EXPECT_EQ(records[1]["result"].asString(), "unconfirmed");
    EXPECT_EQ(records[0]["result"].asString(), c.result);
    EXPECT_EQ(records[0]["message"].asString(), c.message);
    for (const Json::Value& r : records) {
        EXPECT_EQ(r["by"].asString(), "ops");
        EXPECT_EQ(r["action"].asString(), "on");
        EXPECT_EQ(compactJson(r["outlets"]), "[3]");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnconfirmedSwitch,
    ::testing::Values(
        SObserveCase{"Applied", nullptr, 0, 1, 0x05, "applied", "outlet 3 on"},
        SObserveCase{"NotApplied", nullptr, 0, 1, 0x01, "not_applied", "outlet 3 off"},
        SObserveCase{"ConfirmedAsTheCallGaveUp", "open", 0x04, 0, 0, "applied", "outlet 3 on"},
        SObserveCase{"ReportedBeforeTheDeviceActed", "iostate", 0x00, 1, 0x04, "applied",
                     "outlet 3 on"},
        SObserveCase{"NoReport", nullptr, 0, 0, 0, "unobserved",
                     "no outlet report from the device within 0.3 s"}),
    [](const ::testing::TestParamInfo<SObserveCase>& p) { return std::string(p.param.name); });

struct SResumeCase {
    const char* name;
    const char* stepState;  // the "on" step's, as the lost node left it
    int cancel;             // 0: none; 1: through the runner; 2: through the store
    const char* jobState;
    int calls;
};

void PrintTo(const SResumeCase& c, std::ostream* out) { *out << c.name; }

class ResumedJob : public ::testing::TestWithParam<SResumeCase> {};

// A cycle a lost node left after its "off" step is taken up here; a second job, due just after
// its "on" step, shows the timer went past that step's time.
TEST_P(ResumedJob, RunsItsStepUnlessACancelReachedIt)
{
    const SResumeCase& c = GetParam();
    CFakeLibrary library;
    library.open();
    SNode node(library);
    SJob job;
    job.id = "job-lost";
    job.kind = "cycle";
    job.device = "dev";
    job.mask = 1;
    job.by = "ops";
    job.created = nowUnix() - 10;
    job.state = "running";
    job.steps.resize(2);
    job.steps[0].action = "off";
    job.steps[0].state = "done";
    job.steps[0].finished = nowUnix() - 0.2;
    job.steps[1].action = "on";
    job.steps[1].delayS = 0.5;
    job.steps[1].state = c.stepState;
    job.steps[1].at = job.steps[0].finished + 0.5;
    ASSERT_TRUE(node.jobs.resume(job));
    EXPECT_FALSE(node.jobs.resume(job)) << "in hand already";
    if (c.cancel == 1) {
        ASSERT_TRUE(node.jobs.cancel(job.id));
    }
    if (c.cancel == 2) {
        SJob cancelled = *node.store.get(job.id);
        cancelled.state = "cancelled";
        cancelled.steps[1].state = "cancelled";
        node.store.put(cancelled);
    }
    SJob after = node.jobs.startSwitch("dev", 2, true, 0.6, "ops");
    ASSERT_TRUE(library.awaitCalls(c.calls + 1));
    auto until = std::chrono::steady_clock::now() + kBound;
    while (node.store.get(after.id)->state != "done" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(library.callsMade(), c.calls + 1);
    EXPECT_EQ(node.store.get(job.id)->state, c.jobState);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumedJob,
    ::testing::Values(SResumeCase{"PendingStepRuns", "pending", 0, "done", 1},
                      SResumeCase{"RunningStepRunsAgain", "running", 0, "done", 1},
                      SResumeCase{"CancelledHere", "pending", 1, "cancelled", 0},
                      SResumeCase{"CancelledThroughTheStore", "pending", 2, "cancelled", 0}),
    [](const ::testing::TestParamInfo<SResumeCase>& p) { return std::string(p.param.name); });

}  // namespace
