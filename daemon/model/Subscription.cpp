/*
 * Lets one thread take events from the hub in batches and rest between them. read() hands over
 * what follows the cursor along with any pending gap, and wait() holds the reader to its spacing
 * before it blocks on the wake object. The wake's mutex is let go before the hub is asked to list
 * it, so this code never holds it while calling the hub.
 */
#include "Subscription.h"

#include <algorithm>
#include <thread>

#include "EventHub.h"

namespace pdulinkd {

CSubscription::CSubscription(CEventHub& hub, SStreamOwner owner, std::uint64_t cursor, bool gap)
    : m_hub(hub), m_owner(std::move(owner)), m_nCursor(cursor), m_bGap(gap)
{
}

CSubscription::~CSubscription()
{
    m_hub.release(*this);
}

bool CSubscription::read(SBatch& batch)
{
    batch.gap = m_bGap;
    batch.events.clear();
    m_bGap = false;
    if (!m_hub.readAfter(m_nCursor, batch)) return false;
    if (!batch.events.empty()) m_lastGiven = Clock::now();
    return true;
}

void CSubscription::wait(double timeoutS)
{
    auto now = Clock::now();
    auto deadline = now + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(timeoutS));
    auto earliest = m_lastGiven + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(dSpacingS));
    // With events given 4 ms ago this sleeps 6 ms more, or only until the deadline if that comes
    // first.
    if (earliest > now) std::this_thread::sleep_until(std::min(earliest, deadline));
    {
        // Cleared before the wake is listed: clearing it afterwards could wipe out a signal
        // already sent, and the reader would sleep on to its deadline.
        std::lock_guard<std::mutex> lock(m_wake->mutex);
        m_wake->signalled = false;
    }
    // Listed under the hub's lock only while nothing follows the cursor: a publisher that
    // comes after takes the listing and signals.
    if (!m_hub.listWaiting(m_wake, m_nCursor)) return;
    std::unique_lock<std::mutex> lock(m_wake->mutex);
    m_wake->ready.wait_until(lock, deadline, [&] { return m_wake->signalled; });
}

void CSubscription::SWake::signal()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        signalled = true;
    }
    ready.notify_one();
}

}  // namespace pdulinkd
