/*
 * Runs commands for devices on other nodes from a bounded queue served by worker threads. call()
 * either queues a command with its callback or answers busy on the caller's own thread; a worker
 * takes the front call, send() makes one blocking request of it, and resultOf() turns the outcome
 * into a command result. m_mutex guards the queue and the stopping flag and is released before a
 * callback or a request runs, so a slow answer or callback holds up neither other callers nor
 * other workers.
 */
#include "RemoteCalls.h"

#include <algorithm>
#include <cmath>

#include "BusCodec.h"
#include "BusRejects.h"
#include "Clock.h"
#include "CommandResponder.h"

namespace pdulinkd {

namespace {
SCommandResult failure(SCommandResult::EKind kind, const std::string& message, bool sent = false)
{
    SCommandResult r;
    r.kind = kind;
    r.code = -1;
    r.message = message;
    r.sent = sent;
    return r;
}

int millisecondsTo(double at)
{
    // Rounded down and held at zero: a moment 1.2345 s ahead gives 1234, one already past gives 0.
    return static_cast<int>(std::max(0.0, std::floor((at - nowMono()) * 1000)));
}
}  // namespace

CRemoteCalls::CRemoteCalls(CCommandRequester& requester, std::size_t workers, std::size_t depth)
    : m_requester(requester), m_nDepth(depth)
{
    // Started in the body, when the mutex, condition variable and queue that work() uses are
    // already constructed.
    for (std::size_t i = 0; i < workers; ++i) m_workers.emplace_back([this] { work(); });
}

CRemoteCalls::~CRemoteCalls() { stop(); }

SCommandResult CRemoteCalls::resultOf(const std::string& device,
                                      const CCommandRequester::Answer& answer) const
{
    using O = CCommandRequester::Outcome;
    switch (answer.m_outcome) {
    case O::Answered: {
        SBusRead<SCommandResult> read = CBusCodec::readReply(answer.m_sBody);
        if (read) return *read.value;
        m_requester.Rejects().note(EBusKind::reply, read.reason,
                                   CCommandResponder::Subject(device));
        return failure(SCommandResult::EKind::error,
                       "the holding node sent an answer this node cannot read", true);
    }
    case O::Offline: return failure(SCommandResult::EKind::offline, "the device is offline");
    case O::TimedOut:
        // The command may have reached the device all the same.
        return failure(SCommandResult::EKind::timeout, "the holding node did not answer in time",
                       true);
    case O::Unreachable: break;
    }
    // Reached for Unreachable; sent stays false, since the request never left this node.
    return failure(SCommandResult::EKind::error, "this node has no link to the cluster");
}

void CRemoteCalls::call(const std::string& device, const SRemoteCommand& command,
                        SDeadline deadline, IDeviceCommands::Done done)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The depth counts waiting calls only: one that a worker has taken no longer fills a
        // place.
        if (!m_bStopping && m_queue.size() < m_nDepth) {
            m_queue.push_back({device, command, deadline, std::move(done)});
            m_cv.notify_one();
            return;
        }
    }
    done(failure(SCommandResult::EKind::busy, "too many commands for other nodes under way"));
}

void CRemoteCalls::stop()
{
    std::deque<SCall> left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The destructor calls stop() again after an explicit one; a thread can be joined only
        // once.
        if (m_bStopping) return;
        m_bStopping = true;
        // Taking the queue away under the lock leaves each call to exactly one side, a worker or
        // this function, so its callback runs once. A worker amid a request still finishes it, and
        // join() waits for that.
        left.swap(m_queue);
    }
    m_cv.notify_all();
    for (SCall& c : left) c.done(failure(SCommandResult::EKind::error, "pdulinkd is stopping"));
    for (std::thread& t : m_workers) t.join();
}

void CRemoteCalls::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_bStopping || !m_queue.empty(); });
        // The wait ended with nothing queued, so the object is stopping.
        if (m_queue.empty()) return;
        SCall c = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        c.done(send(c));
        lock.lock();
    }
}

SCommandResult CRemoteCalls::send(SCall& c) const
{
    if (c.deadline.passed())
        return failure(SCommandResult::EKind::timeout,
                       "not sent: the command waited for the link to its node until its deadline");
    // Worked out just before sending, so that time spent in the queue is already taken off.
    c.command.leftMs = millisecondsTo(c.deadline.at);
    // The wait is at least 1 ms, even when rounding down leaves 0.
    return resultOf(c.device,
                    m_requester.Request(c.device, CCommandCodec::request(c.command),
                                        std::max(1, millisecondsTo(c.deadline.endedBy()))));
}

}  // namespace pdulinkd
