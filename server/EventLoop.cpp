/*
 * Runs one thread that sleeps in epoll_wait until a descriptor is ready, a deadline comes or
 * wake() writes to the eventfd, and then calls the handlers concerned. Events and deadlines carry
 * a token, which find turns into a live handler, or into null once it is unwatched or destroyed.
 * The mutex is released before a handler is called, so a handler may itself use watch, at or
 * unwatch.
 */
#include "EventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <Poco/Exception.h>

namespace {
// Handler tokens count up from 1, so 0 can never name a handler.
constexpr CEventLoop::Token kWakeToken = 0;
constexpr int kMaxEvents = 256;
constexpr int kIdleLookMs = 60000;

[[noreturn]] void raise(const char* what)
{
    throw Poco::SystemException(what, std::strerror(errno), errno);
}

void control(int epoll, int op, int fd, std::uint32_t events, CEventLoop::Token token)
{
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    if (::epoll_ctl(epoll, op, fd, &event) != 0) raise("epoll_ctl");
}
}  // namespace

CEventLoop::CEventLoop() : m_events(kMaxEvents)
{
    m_nEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_nEpoll < 0) raise("epoll_create1");
    m_nWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The destructor does not run when a constructor throws, so the epoll descriptor has to be
    // closed here.
    if (m_nWake < 0) {
        ::close(m_nEpoll);
        raise("eventfd");
    }
    control(m_nEpoll, EPOLL_CTL_ADD, m_nWake, EPOLLIN, kWakeToken);
}

CEventLoop::~CEventLoop()
{
    stop();
    ::close(m_nWake);
    ::close(m_nEpoll);
}

void CEventLoop::start()
{
    m_bStop = false;
    m_thread = std::thread([this] { run(); });
}

void CEventLoop::stop()
{
    // Makes a repeated stop harmless, including the destructor's. A handler must not call stop,
    // because the loop thread cannot join itself.
    if (!m_thread.joinable()) return;
    m_bStop = true;
    wake();
    m_thread.join();
}

CEventLoop::Token CEventLoop::watch(int fd, std::uint32_t events,
                                    std::weak_ptr<CLoopHandler> handler)
{
    Token token;
    {
        // The handler is entered before epoll knows the descriptor, since an event may reach the
        // loop thread before this method returns; in the other order find could miss it.
        std::lock_guard<std::mutex> lock(m_mutex);
        token = m_nNextToken++;
        m_mapHandlers.emplace(token, std::move(handler));
    }
    try {
        control(m_nEpoll, EPOLL_CTL_ADD, fd, events, token);
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mapHandlers.erase(token);
        throw;
    }
    return token;
}

void CEventLoop::rearm(Token token, int fd, std::uint32_t events)
{
    control(m_nEpoll, EPOLL_CTL_MOD, fd, events, token);
}

void CEventLoop::unwatch(Token token, int fd)
{
    epoll_event event{};
    // Not an error when fd was never added or is already gone: nothing is watched either way.
    ::epoll_ctl(m_nEpoll, EPOLL_CTL_DEL, fd, &event);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tokens are not reused, so an event already fetched or a deadline still queued for this one
    // finds no handler and is dropped.
    m_mapHandlers.erase(token);
}

void CEventLoop::at(Token token, Clock::time_point when)
{
    bool bSooner;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deadlines.add(when, token);
        // If the loop sleeps towards 10 s, a deadline at 3 s must wake it, while one at 12 s is
        // picked up on a later turn.
        bSooner = when < m_sleepUntil;
    }
    if (bSooner) wake();
}

std::size_t CEventLoop::watched()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mapHandlers.size();
}

std::size_t CEventLoop::deadlines()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deadlines.size();
}

void CEventLoop::run()
{
    while (!m_bStop) {
        const int nCount =
            ::epoll_wait(m_nEpoll, m_events.data(), kMaxEvents, waitTimeoutMs());
        if (nCount < 0 && errno != EINTR) break;
        if (nCount > 0) dispatchEvents(nCount);
        dispatchDeadlines();
    }
}

// Rounded up, so the loop never wakes just before a deadline only to sleep again for nothing.
int CEventLoop::waitTimeoutMs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the lock that at() takes, so a new deadline is either seen here or compared with
    // this value and wakes the loop.
    m_sleepUntil = m_deadlines.earliest();
    // Bounded like every wait here: with no deadline the loop only looks again.
    if (m_sleepUntil == Clock::time_point::max()) return kIdleLookMs;
    const auto left = m_sleepUntil - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > kIdleLookMs ? kIdleLookMs : static_cast<int>(ms);
}

void CEventLoop::dispatchEvents(int nCount)
{
    for (int i = 0; i < nCount; ++i) {
        const epoll_event& event = m_events[static_cast<std::size_t>(i)];
        if (event.data.u64 == kWakeToken) {
            drainWake();
            continue;
        }
        // The shared pointer keeps the handler alive until its call returns.
        if (auto handler = find(event.data.u64)) handler->onEvents(event.events);
    }
}

void CEventLoop::dispatchDeadlines()
{
    std::vector<CDeadlineQueue::Entry> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deadlines.takeDue(Clock::now(), due);
    }
    for (const auto& entry : due)
        if (auto handler = find(entry.token)) handler->onDeadline(entry.when);
}

std::shared_ptr<CLoopHandler> CEventLoop::find(Token token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapHandlers.find(token);
    return it == m_mapHandlers.end() ? nullptr : it->second.lock();
}

void CEventLoop::wake()
{
    const std::uint64_t one = 1;
    ssize_t n = ::write(m_nWake, &one, sizeof one);
    (void)n;  // a full counter still wakes the loop
}

void CEventLoop::drainWake()
{
    // One read resets the counter however many wakes have added up; left unread, it would make
    // every epoll_wait return at once.
    std::uint64_t count;
    ssize_t n = ::read(m_nWake, &count, sizeof count);
    (void)n;
}
