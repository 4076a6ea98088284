// One node's state database (daemon/store/) without a daemon: a file of the first schema
// opened by the current code, what survives closing and opening the file again, commits of
// many threads at once, and jobs going on after a restart as CJobResume's table says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "Audit.h"
#include "Clock.h"
#include "DeviceCommands.h"
#include "DeviceDirectory.h"
#include "EventHub.h"
#include "JobRunner.h"
#include "MemoryJobStore.h"
#include "Schema.h"
#include "SqliteConnection.h"
#include "SqliteTransaction.h"
#include "StateStore.h"
#include "StoreError.h"
#include "SwitchObserver.h"
#include "Telemetry.h"
#include "Warning.h"

using namespace pdulinkd;
using namespace std::chrono_literals;

namespace {

// A directory of its own for each test, removed after it.
class StateFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pdulinkd-state-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        // A failure here skips the test body.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // Only the path is set; the file itself does not exist until a test opens it.
        m_path = m_dir + "/state.db";
    }
    void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }

    // Throws CStoreError when the file cannot be used. The callback refers to this fixture, so a
    // store must be gone before the fixture is; the tests keep theirs in locals. The lock allows
    // log lines from any thread.
    std::unique_ptr<CStateStore> open(SStateConfig config = {})
    {
        return std::make_unique<CStateStore>(m_path, config, [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back(line);
        });
    }

    std::string m_dir;
    std::string m_path;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

// A cycle on the third outlet (mask 0x4), off at the given time and on again 5 s later. The second
// step's time is 0, meaning not set yet, because it follows from when the first one ends.
SJob cycleJob(const std::string& id, double at)
{
    SJob job;
    job.id = id;
    job.kind = "cycle";
    job.device = "dev-1";
    job.mask = 0x4;
    job.by = "ops";
    job.created = at - 1;
    job.steps = {{"off", at, 1, "pending", 0, ""}, {"on", 0, 5, "pending", 0, ""}};
    return job;
}

}  // namespace

TEST_F(StateFile, AFileOfTheFirstSchemaIsMigratedWithItsRowsKept)
{
    {
        CSqliteConnection c(m_path, true, 1000);
        auto lock = c.lock();
        // Stops at version 1, so the file is left as the first schema has it, without the later
        // columns.
        CSchema::migrate(c, 1);
        CSqliteTransaction t(c);
        c.exec("INSERT INTO jobs(id, kind, device, mask, by, created, state, updated) "
               "VALUES('job-1', 'switch', 'dev-1', 1, 'ops', 10, 'failed', 11);"
               "INSERT INTO job_steps VALUES('job-1', 0, 'on', 10, 0, 'failed', 11, 'offline');"
               "INSERT INTO audit(time, by, device, mask, action, job, result, message) "
               "VALUES(10, 'ops', 'dev-1', 1, 'on', 'job-1', 'failed', 'offline')");
        // Rows of a transaction that is never committed would be rolled back, and the migration
        // would have nothing to keep.
        t.commit();
        EXPECT_EQ(c.integer("PRAGMA user_version"), 1);
    }
    auto state = open();
    auto job = state->jobs().get("job-1");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, "failed");
    // An old row has no reason of its own; after the migration it reads as empty.
    EXPECT_EQ(job->reason, "");
    ASSERT_EQ(job->steps.size(), 1u);
    EXPECT_EQ(job->steps[0].error, "offline");
    EXPECT_EQ(state->audit().newest(10).size(), 1u);
    // The column the second version added takes values.
    job->reason = "missed";
    // Putting a job whose id is already stored replaces the row.
    state->jobs().put(*job);
    EXPECT_EQ(state->jobs().get("job-1")->reason, "missed");
    // The running store holds the file; the next look is after it let go.
    state.reset();
    CSqliteConnection c(m_path, false, 1000);
    auto lock = c.lock();
    EXPECT_EQ(c.integer("PRAGMA user_version"), CSchema::latest());
    // One row is recorded per version, including the first, so the count equals the newest version
    // number.
    EXPECT_EQ(c.integer("SELECT count(*) FROM migrations"), CSchema::latest());
    CSqliteStatement& mode = c.statement("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
    // A stepped SQLite statement stays active until it is reset; this ends its read before the
    // connection closes.
    mode.reset();
}

TEST_F(StateFile, ANewerOrForeignFileIsRefused)
{
    {
        CSqliteConnection c(m_path, true, 1000);
        auto lock = c.lock();
        // A version far above the newest one known here, as newer code would leave it. The
        // constructor has to throw rather than work on a schema it does not know.
        c.exec("PRAGMA user_version = 99");
    }
    EXPECT_THROW(open(), CStoreError);
    // Truncating replaces the database with text that lacks the SQLite header, so this refusal
    // comes from the content and not from a version number.
    std::ofstream(m_path, std::ios::trunc) << "not a database, only text that is long enough\n";
    EXPECT_THROW(open(), CStoreError);
}

TEST_F(StateFile, WhatWasCommittedIsThereAfterOpeningAgain)
{
    SStateConfig config;
    {
        auto state = open(config);
        // Mask 0x5 is outlets 1 and 3. The next record turns outlet 1 off again, and the third,
        // for outlet 2, ends in a timeout.
        state->audit().append({100, "ops", "dev-1", 0x5, "on", "", "ok", ""});
        state->audit().append({101, "ops", "dev-1", 0x1, "off", "job-9", "ok", ""});
        state->audit().append({102, "ops", "dev-1", 0x2, "off", "", "timeout", "no answer"});
        // Due in a minute and with no runner in this test, so the job stays pending. The done job
        // beside it must be missing from the unfinished ones later.
        state->jobs().put(cycleJob("job-9", nowUnix() + 60));
        SJob done = cycleJob("job-8", 50);
        done.state = "done";
        state->jobs().put(done);
        STelemetry report;
        // Ten seconds old, so that it falls inside the range the history is asked for below.
        report.time = nowUnix() - 10;
        report.powerW = 230.5;
        report.outletCurrentA[7] = 1.5;
        state->history().addTelemetry("dev-1", report);
        // More warnings than a device keeps, numbered so that the survivors can be told apart.
        for (int i = 0; i < 120; ++i) {
            SWarning w;
            w.time = static_cast<double>(i);
            w.code = "A";
            w.items["n"] = std::to_string(i);
            state->history().addWarning("dev-1", w);
        }
        IIdempotencyKeys::SAnswer answer;
        EXPECT_EQ(state->idempotency().begin("ops POST /x", "k", answer, 0ms),
                  IIdempotencyKeys::ETurn::first);
        // Finishing stores the answer with the key, so a later begin of the same pair can replay
        // it. The second key is begun but never finished.
        state->idempotency().finish("ops POST /x", "k", {202, "{\"job\":\"job-9\"}"});
        EXPECT_EQ(state->idempotency().begin("ops POST /y", "pending", answer, 0ms),
                  IIdempotencyKeys::ETurn::first);
        state->stop();
    }
    auto state = open(config);
    // Newest first: the timeout is at index 0 and the first record, with mask 0x5, at index 2.
    auto records = state->audit().newest(10);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].result, "timeout");
    EXPECT_EQ(records[2].mask, 0x5);
    // Outlet 1: its last confirmed switch (off, by job-9); outlet 2's timeout set nothing.
    auto commanded = state->audit().commanded()["dev-1"];
    EXPECT_EQ(commanded[0].state, "off");
    EXPECT_EQ(commanded[0].job, "job-9");
    EXPECT_EQ(commanded[1].state, "");
    // Outlet 3 is still on from the first record, since neither later mask includes its bit.
    EXPECT_EQ(commanded[2].state, "on");

    auto unfinished = state->jobs().unfinished();
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0].id, "job-9");
    EXPECT_EQ(unfinished[0].steps[1].delayS, 5);

    // One report in, one point out. 230.5 and 1.5 are exact in binary, so equality holds after the
    // trip through the database.
    Json::Value points = state->history().history("dev-1", 0, nowUnix())["points"];
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0]["power_w"].asDouble(), 230.5);
    EXPECT_EQ(points[0]["outlet_current_a"][7].asDouble(), 1.5);
    // A chart asks for what is newer than its last point.
    EXPECT_EQ(state->history().history("dev-1", points[0]["time"].asDouble(), nowUnix())["points"]
                  .size(),
              0u);
    auto warnings = state->history().warnings("dev-1");
    ASSERT_EQ(warnings.size(), SDeviceView::nMaxWarnings);
    // The newest warning, number 119, comes first, so it was the oldest that were dropped.
    EXPECT_EQ(warnings.front().items["n"].asString(), "119");
    EXPECT_EQ(warnings.front().code, "A");
    // The test never set a kind; this is the default, kept through the store.
    EXPECT_EQ(warnings.front().kind, "alarm");

    IIdempotencyKeys::SAnswer answer;
    // The same scope and key now give the stored status and body instead of a first turn.
    EXPECT_EQ(state->idempotency().begin("ops POST /x", "k", answer, 0ms),
              IIdempotencyKeys::ETurn::replay);
    EXPECT_EQ(answer.status, 202);
    EXPECT_EQ(answer.body, "{\"job\":\"job-9\"}");
    // The pending key's process is gone: its retry runs anew.
    EXPECT_EQ(state->idempotency().begin("ops POST /y", "pending", answer, 0ms),
              IIdempotencyKeys::ETurn::first);
    // Covers both openings: neither a normal run nor a clean reopening logs anything.
    EXPECT_TRUE(m_log.empty());
}

TEST_F(StateFile, CommitsOfManyThreadsAreAllKept)
{
    constexpr int nThreads = 16;
    constexpr int nEach = 200;
    {
        auto state = open();
        std::vector<std::thread> threads;
        // Counted rather than asserted in the threads; append returns false when a record was not
        // stored.
        std::atomic<int> refused{0};
        for (int t = 0; t < nThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < nEach; ++i)
                    if (!state->audit().append({static_cast<double>(i), "ops",
                                                "dev-" + std::to_string(t), 1, "on", "", "ok", ""}))
                        ++refused;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(refused.load(), 0);
    }
    // The first store was destroyed at the end of the block without a call to stop, so the
    // destructor alone has to leave all 3200 records in the file.
    auto state = open();
    EXPECT_EQ(state->audit().newest(100000).size(), static_cast<std::size_t>(nThreads * nEach));
    // Each thread wrote under a device name of its own, which gives 16 devices.
    EXPECT_EQ(state->audit().commanded().size(), static_cast<std::size_t>(nThreads));
}

namespace {

// Switches that the device confirms at once, recorded in order.
class CConfirmingCommands : public IDeviceCommands {
public:
    void switchOutlets(const std::string&, int mask, bool on, SDeadline, Done done) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_switches.push_back((on ? "on:" : "off:") + std::to_string(mask));
        }
        // Called after the inner block has released the mutex. If done led straight to the next
        // switch on this thread, a lock still held would block it for ever. An empty result means
        // success.
        done({});
    }
    void requestTelemetry(const std::string&, SDeadline, Done done) override { done({}); }
    void disconnect(const std::string&, SDeadline, Done done) override { done({}); }

    std::vector<std::string> switches() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy made under the lock, since a runner's thread may still be adding
        // switches.
        return m_switches;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_switches;
};

// One device, online from a given moment (or never).
class COneDevice : public IDeviceDirectory {
public:
    explicit COneDevice(double onlineFromMono) : m_onlineFrom(onlineFromMono) {}
    std::vector<SDeviceSummary> list() const override { return {}; }
    // Knows any id it is asked for. Whether the device is online is worked out from the monotonic
    // clock at each call, so it comes online without another thread.
    std::optional<SDeviceSummary> find(const std::string& id) const override
    {
        SDeviceSummary s;
        s.id = id;
        s.online = nowMono() >= m_onlineFrom;
        return s;
    }

private:
    double m_onlineFrom;
};

struct SResumeCase {
    const char* name;
    SJob job;              // as the store held it when the service died, its times from now
    // Bounds both how late a due step may still start and how long the runner waits for an absent
    // device.
    double graceS;
    double onlineAfterS;   // the device comes back this long after the restart
    std::string state;     // the job's end
    std::string reason;
    std::vector<std::string> switches;
};

// Times are seconds relative to the restart, negative for the past. The state "running" makes the
// job count as unfinished, so the runner takes it up.
SJob withSteps(std::string kind, std::vector<SJobStep> steps)
{
    SJob job;
    job.id = "job-r";
    job.kind = std::move(kind);
    job.device = "dev-1";
    job.mask = 1;
    job.by = "ops";
    job.created = -2000;
    job.state = "running";
    job.steps = std::move(steps);
    return job;
}

// The job with its times (but an "at" not set yet, 0) from now on.
SJob fromNow(SJob job)
{
    // The cases are built when the suite is set up, which can be well before a test runs, so they
    // become absolute only here. One reading of the clock keeps the distances between steps exact.
    double now = nowUnix();
    job.created += now;
    for (SJobStep& s : job.steps) {
        if (s.at != 0) s.at += now;
        if (s.finished != 0) s.finished += now;
    }
    return job;
}

std::vector<SResumeCase> resumeCases()
{
    const double never = 1e9;
    // With a grace of 300 s, a step due 10 s ago runs and one due 400 s ago is missed. A cycle
    // whose off step is done turns on even 995 s late, so the outlet does not stay off. If the
    // cycle was cut in its off step 1000 s ago, just the on switch is sent and the job still ends
    // as missed; cut 2 s ago, it runs off and on again.
    return {
        {"DueWhileDownRunsAtOnce", withSteps("switch", {{"off", -10, 0, "pending", 0, ""}}),
         300, 0, "done", "", {"off:1"}},
        {"DueTooLongAgoIsMissed", withSteps("switch", {{"off", -400, 0, "pending", 0, ""}}),
         300, 0, "failed", "missed", {}},
        {"InFlightRunsAgain", withSteps("switch", {{"on", -5, 0, "running", 0, ""}}), 300,
         0, "done", "", {"on:1"}},
        {"NotYetDueWaitsForItsTime",
         withSteps("switch", {{"on", 0.3, 0, "pending", 0, ""}}), 300, 0, "done", "",
         {"on:1"}},
        {"WaitsForTheDeviceWithinTheGrace",
         withSteps("switch", {{"on", -1, 0, "pending", 0, ""}}), 300, 0.5, "done", "",
         {"on:1"}},
        {"ADeviceThatStaysAwayIsMissed",
         withSteps("switch", {{"on", -1, 0, "pending", 0, ""}}), 1.5, never, "failed",
         "missed", {}},
        {"ACycleAfterItsOffStepTurnsOnHoweverLate",
         withSteps("cycle", {{"off", -1005, 0, "done", -1000, ""},
                             {"on", -995, 5, "pending", 0, ""}}),
         300, 0, "done", "", {"on:1"}},
        {"ACycleCutInItsOffStepEndsOnWhenLate",
         withSteps("cycle",
                   {{"off", -1000, 0, "running", 0, ""}, {"on", 0, 5, "pending", 0, ""}}),
         300, 0, "failed", "missed", {"on:1"}},
        {"ACycleCutInItsOffStepRunsWholeWithinTheGrace",
         withSteps("cycle",
                   {{"off", -2, 0, "running", 0, ""}, {"on", 0, 0.1, "pending", 0, ""}}),
         300, 0, "done", "", {"off:1", "on:1"}},
    };
}

// The case's name in CTest's list, not its bytes.
void PrintTo(const SResumeCase& c, std::ostream* out)
{
    *out << c.name;
}

class JobResume : public ::testing::TestWithParam<SResumeCase> {};

}  // namespace

TEST_P(JobResume, GoesOnAsTheTableSays)
{
    const SResumeCase& c = GetParam();
    CMemoryJobStore store;
    // Stored before the runner exists, as a restarted service would find it.
    store.put(fromNow(c.job));
    CConfirmingCommands commands;
    COneDevice device(nowMono() + c.onlineAfterS);
    CEventHub hub({64, 1 << 20}, 0);
    CAudit audit;
    CSwitchObserver observer(hub, audit);
    // Refers to all the objects above, so it is declared last and destroyed first.
    CJobRunner runner(store, commands, hub, audit, observer);
    runner.resumeStored(device, c.graceS);
    std::optional<SJob> job;
    // Polls for up to 5 s (100 times 50 ms), longer than the 1.5 s the slowest case waits for its
    // device.
    for (int i = 0; i < 100 && !(job = runner.get(c.job.id))->finished(); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(job->finished()) << job->toJson().toStyledString();
    EXPECT_EQ(job->state, c.state);
    EXPECT_EQ(job->reason, c.reason);
    // Checks the order as well as the set: a cycle must switch off before on, and a missed plain
    // switch must send nothing.
    EXPECT_EQ(commands.switches(), c.switches);
    runner.stop();
}

// Case names become test names, so each must be unique and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Restart, JobResume, ::testing::ValuesIn(resumeCases()),
                         [](const auto& p) { return std::string(p.param.name); });
