#include "TelemetryPoller.h"

#include <algorithm>
#include <unordered_set>

#include "Clock.h"
#include "DeviceCache.h"
#include "DeviceCommands.h"

namespace pdulinkd {

namespace {
constexpr double dTickS = 0.5;
constexpr double dFirstPollMinS = 0.5;
constexpr double dFirstPollSpanS = 2;
}  // namespace

CTelemetryPoller::CTelemetryPoller(const CDeviceCache& cache, IDeviceCommands& commands,
                                   double intervalS)
    : m_cache(cache), m_commands(commands), m_dIntervalS(intervalS), m_thread([this] { loop(); })
{
}

CTelemetryPoller::~CTelemetryPoller()
{
    stop();
}

void CTelemetryPoller::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

double CTelemetryPoller::jitter(double spanS)
{
    return std::uniform_real_distribution<double>(0, spanS)(m_random);
}

void CTelemetryPoller::loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStopping) {
        m_wake.wait_for(lock, std::chrono::duration<double>(dTickS));
        if (m_bStopping) break;
        lock.unlock();
        tick(nowMono());
        lock.lock();
    }
}

void CTelemetryPoller::tick(double now)
{
    std::unordered_set<std::string> online;
    for (const auto& d : m_cache.list()) {
        if (!d.online) continue;
        online.insert(d.id);
        auto [it, added] = m_due.emplace(d.id, 0);
        // A device that just logged in is first asked within a few seconds, at a random
        // moment so that devices logging in together are not all asked at once.
        if (added) it->second = now + dFirstPollMinS + jitter(std::min(m_dIntervalS, dFirstPollSpanS));
        if (it->second > now) continue;
        it->second = now + m_dIntervalS * 0.9 + jitter(m_dIntervalS * 0.2);
        // One still waiting behind a slow device's commands at its deadline is dropped: the
        // next poll asks again.
        m_commands.requestTelemetry(d.id, SDeadline::in(budget::kQueueS),
                                    [](const SCommandResult&) {});
    }
    for (auto it = m_due.begin(); it != m_due.end();)
        it = online.count(it->first) ? std::next(it) : m_due.erase(it);
}

}  // namespace pdulinkd
