#include "RemoteCalls.h"

#include "CommandCodec.h"

namespace pdulinkd {

namespace {
SCommandResult failure(SCommandResult::EKind kind, const std::string& message)
{
    SCommandResult r;
    r.kind = kind;
    r.code = -1;
    r.message = message;
    return r;
}
}  // namespace

CRemoteCalls::CRemoteCalls(CCommandRequester& requester, std::size_t workers, std::size_t depth)
    : m_requester(requester), m_nDepth(depth)
{
    for (std::size_t i = 0; i < workers; ++i) m_workers.emplace_back([this] { work(); });
}

CRemoteCalls::~CRemoteCalls() { stop(); }

SCommandResult CRemoteCalls::resultOf(const CCommandRequester::Answer& answer)
{
    using O = CCommandRequester::Outcome;
    switch (answer.m_outcome) {
    case O::Answered: return CCommandCodec::parseResult(answer.m_sBody);
    case O::Offline: return failure(SCommandResult::EKind::offline, "the device is offline");
    case O::TimedOut:
        return failure(SCommandResult::EKind::timeout, "the holding node did not answer in time");
    case O::Unreachable: break;
    }
    return failure(SCommandResult::EKind::error, "this node has no link to the cluster");
}

void CRemoteCalls::call(const std::string& device, const std::string& body, int timeoutMs,
                        IDeviceCommands::Done done)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bStopping && m_queue.size() < m_nDepth) {
            m_queue.push_back({device, body, timeoutMs, std::move(done)});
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
        if (m_bStopping) return;
        m_bStopping = true;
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
        if (m_queue.empty()) return;
        SCall c = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        c.done(resultOf(m_requester.Request(c.device, c.body, c.timeoutMs)));
        lock.lock();
    }
}

}  // namespace pdulinkd
