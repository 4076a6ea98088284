// The pieces that serve connections without a thread each: the deadline heap, the epoll loop,
// the per-connection serial work on the worker pool, the gate's queue of logins waiting for a
// slot, and a parked login served end to end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeadlineQueue.h"
#include "DeviceServer.h"
#include "EventLoop.h"
#include "LinkSettings.h"
#include "LoginGate.h"
#include "SerialWork.h"
#include "ServiceFixture.h"
#include "WorkerPool.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// Records what the loop calls, and lets a test wait for it (bounded).
class CRecordingHandler : public CLoopHandler {
public:
    void onEvents(std::uint32_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nEvents;
        m_cv.notify_all();
    }
    void onDeadline(Clock::time_point when) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deadlines.push_back({when, Clock::now()});
        m_cv.notify_all();
    }
    bool waitEvents(int n, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_nEvents >= n; });
    }
    bool waitDeadlines(std::size_t n, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_deadlines.size() >= n; });
    }
    int events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nEvents;
    }
    struct Fired {
        Clock::time_point when;
        Clock::time_point at;
    };
    std::vector<Fired> deadlines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deadlines;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_nEvents = 0;
    std::vector<Fired> m_deadlines;
};

class CSocketPair {
public:
    CSocketPair()
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0)
            throw std::runtime_error("socketpair");
    }
    ~CSocketPair()
    {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    int watched() const { return m_fds[0]; }
    void poke() { ASSERT_EQ(::write(m_fds[1], "x", 1), 1); }
    void drain()
    {
        char buf[64];
        while (::read(m_fds[0], buf, sizeof buf) > 0) {
        }
    }

private:
    int m_fds[2];
};
}  // namespace

TEST(DeadlineQueue, TakesWhatIsDueEarliestFirstAndTiesInOrderOfAdding)
{
    CDeadlineQueue queue;
    const Clock::time_point t0 = Clock::now();
    queue.add(t0 + 30ms, 1);
    queue.add(t0 + 10ms, 2);
    queue.add(t0 + 20ms, 3);
    queue.add(t0 + 10ms, 4);
    queue.add(t0 + 50ms, 5);
    EXPECT_EQ(queue.earliest(), t0 + 10ms);
    std::vector<CDeadlineQueue::Entry> due;
    queue.takeDue(t0 + 30ms, due);
    std::vector<CDeadlineQueue::Token> tokens;
    for (const auto& entry : due) tokens.push_back(entry.token);
    EXPECT_EQ(tokens, (std::vector<CDeadlineQueue::Token>{2, 4, 3, 1}));
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.earliest(), t0 + 50ms);
    due.clear();
    queue.takeDue(t0 + 49ms, due);
    EXPECT_TRUE(due.empty());
}

// One event per arming: a descriptor that stays readable is not reported again until it is
// re-armed, which is what keeps a device's next frames from a second worker.
TEST(EventLoop, OneShotEventsComeAgainOnlyAfterRearming)
{
    CEventLoop loop;
    loop.start();
    CSocketPair pair;
    auto handler = std::make_shared<CRecordingHandler>();
    const auto events = EPOLLIN | EPOLLONESHOT;
    const auto token = loop.watch(pair.watched(), events, handler);
    pair.poke();
    ASSERT_TRUE(handler->waitEvents(1, 2s));
    pair.poke();
    EXPECT_FALSE(handler->waitEvents(2, 100ms));
    loop.rearm(token, pair.watched(), events);
    EXPECT_TRUE(handler->waitEvents(2, 2s));
    pair.drain();
    loop.unwatch(token, pair.watched());
    EXPECT_EQ(loop.watched(), 0u);
}

// The loop sleeps towards its earliest deadline; one set sooner from another thread wakes it,
// and none fires before its time.
TEST(EventLoop, DeadlinesFireInOrderAndNotEarly)
{
    CEventLoop loop;
    loop.start();
    auto handler = std::make_shared<CRecordingHandler>();
    CSocketPair pair;
    const auto token = loop.watch(pair.watched(), EPOLLIN, handler);
    const Clock::time_point t0 = Clock::now();
    loop.at(token, t0 + 400ms);
    std::this_thread::sleep_for(20ms);  // the loop now sleeps towards +400 ms
    loop.at(token, t0 + 60ms);
    loop.at(token, t0 + 30ms);
    ASSERT_TRUE(handler->waitDeadlines(2, 2s));
    auto fired = handler->deadlines();
    EXPECT_EQ(fired[0].when, t0 + 30ms);
    EXPECT_EQ(fired[1].when, t0 + 60ms);
    for (const auto& f : fired) EXPECT_GE(f.at, f.when);
    EXPECT_LT(fired[1].at, t0 + 400ms);
    loop.unwatch(token, pair.watched());
}

// A handler that is gone is skipped: the loop holds it weakly and never keeps it alive.
TEST(EventLoop, SkipsAHandlerThatIsGone)
{
    CEventLoop loop;
    loop.start();
    CSocketPair pair;
    auto handler = std::make_shared<CRecordingHandler>();
    std::weak_ptr<CRecordingHandler> weak = handler;
    const auto token = loop.watch(pair.watched(), EPOLLIN, handler);
    loop.at(token, Clock::now() + 10ms);
    handler.reset();
    EXPECT_TRUE(weak.expired());
    pair.poke();
    std::this_thread::sleep_for(50ms);
    loop.stop();
    EXPECT_EQ(loop.deadlines(), 0u);
}

namespace {
// A connection's work as the connections run it: one task at a time on the pool, requests that
// come meanwhile gathered for its next turn.
class CSerialUser : public std::enable_shared_from_this<CSerialUser> {
public:
    explicit CSerialUser(CWorkerPool& pool) : m_pool(pool) {}
    void request(unsigned bits)
    {
        if (m_work.request(bits)) post();
    }
    std::function<void(unsigned)> onRun;

private:
    void post()
    {
        m_pool.post([self = shared_from_this()] {
            self->onRun(self->m_work.take());
            if (self->m_work.finish()) self->post();
        });
    }
    CWorkerPool& m_pool;
    CSerialWork m_work;
};
}  // namespace

// While one piece of a connection's work runs (a host callback that blocks), what is asked for
// meanwhile neither runs beside it nor is lost: it is gathered into the next turn. Another
// connection's work goes on beside the blocked one.
TEST(SerialWork, WorkAskedForWhileRunningWaitsForItsNextTurn)
{
    CWorkerPool pool(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<unsigned> turns;
    std::atomic<int> nInside{0};
    std::atomic<int> nMostInside{0};
    auto blocked = std::make_shared<CSerialUser>(pool);
    blocked->onRun = [&](unsigned bits) {
        const int n = ++nInside;
        nMostInside = std::max(nMostInside.load(), n);
        {
            std::lock_guard<std::mutex> lock(mutex);
            turns.push_back(bits);
        }
        if (bits == 1) released.wait_for(5s);
        --nInside;
    };
    std::promise<void> otherRan;
    auto other = std::make_shared<CSerialUser>(pool);
    other->onRun = [&](unsigned) { otherRan.set_value(); };

    blocked->request(1);
    while (nInside == 0) std::this_thread::sleep_for(1ms);
    blocked->request(2);
    blocked->request(4);
    other->request(1);
    EXPECT_EQ(otherRan.get_future().wait_for(2s), std::future_status::ready);
    release.set_value();
    EXPECT_TRUE(pool.stop(2s));
    EXPECT_EQ(turns, (std::vector<unsigned>{1, 6}));
    EXPECT_EQ(nMostInside, 1);
}

// A worker stuck in a task does not hold a stop up past its bound; once the task returns, the
// worker ends and a later stop says so.
TEST(WorkerPool, StopIsBoundedByAStuckTask)
{
    CWorkerPool pool(1);
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    pool.post([opened] { opened.wait_for(5s); });
    const Clock::time_point t0 = Clock::now();
    EXPECT_FALSE(pool.stop(100ms));
    EXPECT_LT(Clock::now() - t0, 2s);
    gate.set_value();
    EXPECT_TRUE(pool.stop(2s));
}

namespace {
struct CResumes {
    std::vector<std::pair<CLoginGate::Ticket, bool>> calls;
    CLoginGate::Resume forTicket(CLoginGate::Ticket ticket)
    {
        return [this, ticket](bool bGranted) { calls.emplace_back(ticket, bGranted); };
    }
};

CLoginGate::Ticket admitted(CLoginGate& gate, const std::string& source, int fd)
{
    EXPECT_TRUE(gate.admit(source, fd));
    return gate.claim(fd);
}
}  // namespace

// Logins that find every slot taken wait in arrival order and are resumed as slots free; one
// whose deadline came leaves the queue and is never resumed; the stop resumes the rest with no.
TEST(LoginGateQueue, WaitingLoginsGetFreedSlotsFirstComeFirstServed)
{
    CLoginGate gate(1, 10, 10, nullptr);
    CResumes resumes;
    const auto a = admitted(gate, "10.0.0.1", 11);
    const auto b = admitted(gate, "10.0.0.2", 12);
    const auto c = admitted(gate, "10.0.0.3", 13);
    const auto d = admitted(gate, "10.0.0.4", 14);
    ASSERT_TRUE(gate.enterDevice(a, resumes.forTicket(a)));
    EXPECT_FALSE(gate.enterDevice(b, resumes.forTicket(b)));
    EXPECT_FALSE(gate.enterDevice(c, resumes.forTicket(c)));
    EXPECT_FALSE(gate.enterDevice(d, resumes.forTicket(d)));
    EXPECT_EQ(gate.waiting(), 3);
    EXPECT_TRUE(gate.leaveQueue(c));
    EXPECT_FALSE(gate.leaveQueue(c));
    gate.leaveDevice();
    ASSERT_EQ(resumes.calls.size(), 1u);
    EXPECT_EQ(resumes.calls[0], std::make_pair(b, true));
    EXPECT_FALSE(gate.leaveQueue(b));
    EXPECT_EQ(gate.devices(), 1);
    EXPECT_EQ(gate.preLogin(), 2);  // c's and d's places; b traded its own for the slot
    gate.close();
    ASSERT_EQ(resumes.calls.size(), 2u);
    EXPECT_EQ(resumes.calls[1], std::make_pair(d, false));
    EXPECT_EQ(gate.waiting(), 0);
}

// A waiting login whose place is taken for a newcomer (every place taken) is resumed with no.
TEST(LoginGateQueue, AnEvictedWaitingLoginIsResumedWithNo)
{
    std::vector<int> evicted;
    CLoginGate gate(1, 2, 2, [&](int fd) { evicted.push_back(fd); });
    CResumes resumes;
    const auto a = admitted(gate, "10.0.0.1", 21);
    ASSERT_TRUE(gate.enterDevice(a, resumes.forTicket(a)));
    const auto b = admitted(gate, "10.0.0.2", 22);
    EXPECT_FALSE(gate.enterDevice(b, resumes.forTicket(b)));
    admitted(gate, "10.0.0.3", 23);
    admitted(gate, "10.0.0.4", 24);
    EXPECT_EQ(evicted, std::vector<int>{22});
    ASSERT_EQ(resumes.calls.size(), 1u);
    EXPECT_EQ(resumes.calls[0], std::make_pair(b, false));
    gate.leaveDevice();
    EXPECT_EQ(resumes.calls.size(), 1u);
    EXPECT_EQ(gate.devices(), 0);
}

namespace {
// One device slot and one worker: a parked login that held its worker would leave none to see
// the first device go, and would never be served.
class ParkedLogin : public ServiceFixture {
protected:
    void SetUp() override
    {
        CLinkSettings settings;
        settings.nMaxConnections = 1;
        settings.nWorkers = 1;
        settings.loginDeadline = 3s;
        CLinkSettings::Set(settings);
        ServiceFixture::SetUp();
    }
    void TearDown() override
    {
        ServiceFixture::TearDown();
        CLinkSettings::Set(CLinkSettings{});
    }
};
}  // namespace

// The frames sent after the parked login, in the same write, are handled once it is in.
TEST_F(ParkedLogin, IsServedWhenASlotFreesWithTheFramesThatFollowedIt)
{
    ASSERT_EQ(CDeviceServer::GetInstance()->workers(), 1u);
    auto first = LogIn("dev-01");
    ASSERT_TRUE(first);
    CFakeDevice second(m_nPort);
    second.Send(CFakeDevice::Frame(CFakeDevice::LoginBody("dev-02", "ops", "secret")) + "\n" +
                CFakeDevice::Frame("iostate total='8' io8='129'") + "\n");
    ASSERT_TRUE(WaitUntil([] { return CDeviceServer::GetInstance()->gate()->waiting() == 1; }));
    EXPECT_EQ(second.ReadBytes(16, 200ms), "");
    // The one worker is free: the first device is still served meanwhile.
    int outlets[8] = {};
    EXPECT_GE(pdu_get_switch("dev-01", outlets), 0);
    first->Close();
    EXPECT_EQ(second.ReadBytes(16, 2000ms), "Login Successful");
    ASSERT_TRUE(WaitRegistered("dev-02"));
    ASSERT_TRUE(WaitUntil([] {
        int states[8] = {};
        // The result is the report's outlet count.
        return pdu_get_switch("dev-02", states) == 8 && states[0] == 1 && states[7] == 1;
    }));
    EXPECT_EQ(CDeviceServer::GetInstance()->gate()->devices(), 1);
}

// A parked login that no slot reaches is closed at its deadline, and its place is free again.
TEST_F(ParkedLogin, IsClosedAtItsDeadlineWhenNoSlotFrees)
{
    auto first = LogIn("dev-01");
    ASSERT_TRUE(first);
    CFakeDevice second(m_nPort);
    second.SendFrame(CFakeDevice::LoginBody("dev-02", "ops", "secret"));
    ASSERT_TRUE(WaitUntil([] { return CDeviceServer::GetInstance()->gate()->waiting() == 1; }));
    const Clock::time_point t0 = Clock::now();
    EXPECT_TRUE(second.WaitClosed(6s));
    EXPECT_GE(Clock::now() - t0, 2s);
    EXPECT_TRUE(WaitUntil([] {
        auto gate = CDeviceServer::GetInstance()->gate();
        return gate->waiting() == 0 && gate->preLogin() == 0 && gate->devices() == 1;
    }));
    EXPECT_TRUE(IsRegistered("dev-01"));
}

// With no descriptor left in the process, a new connection is taken and closed at once (the
// listener keeps a spare for that) rather than left in the backlog, and the listener serves
// again as soon as descriptors are free.
using DescriptorExhaustion = ServiceFixture;
TEST_F(DescriptorExhaustion, ANewConnectionIsClosedAtOnce)
{
#if defined(PDULINK_UBSAN)
    GTEST_SKIP() << "the vptr check probes memory through a pipe: with no descriptor free it "
                    "reports any virtual call it has not cached as an invalid vptr";
#endif
    auto device = LogIn("dev-01");
    ASSERT_TRUE(device);
    std::vector<int> hoard;
    for (int fd; hoard.size() < 100000 && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        hoard.push_back(fd);
    ASSERT_FALSE(hoard.empty());
    // One descriptor for the test's own end of the connection, none for the library's.
    ::close(hoard.back());
    hoard.pop_back();
    std::unique_ptr<CFakeDevice> late;
    try {
        late = std::make_unique<CFakeDevice>(m_nPort);
    } catch (const std::exception&) {
    }
    const bool bClosed = late && late->WaitClosed(2s);
    for (int fd : hoard) ::close(fd);
    ASSERT_TRUE(late);
    EXPECT_TRUE(bClosed);
    EXPECT_TRUE(IsRegistered("dev-01"));
    CFakeDevice again(m_nPort);
    EXPECT_EQ(again.Login("dev-02"), "Login Successful");
}
