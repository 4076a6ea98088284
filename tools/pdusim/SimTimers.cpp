/*
 * Keeps timers ordered by due time; PopDue removes one entry per call, so draining all that are
 * due means repeating it until it returns false.
 */
#include "SimTimers.h"

#include <algorithm>

void CSimTimers::Add(SimTime tWhen, std::uint32_t nDevice, std::uint32_t nSession,
                     SimTimer eKind)
{
    m_heap.push(Entry{tWhen, nDevice, nSession, eKind});
}

bool CSimTimers::PopDue(SimTime tNow, Entry& out)
{
    if (m_heap.empty() || m_heap.top().tWhen > tNow) return false;
    out = m_heap.top();
    m_heap.pop();
    return true;
}

int CSimTimers::WaitMs(SimTime tNow, int nLimitMs) const
{
    if (m_heap.empty()) return nLimitMs;
    auto left = m_heap.top().tWhen - tNow;
    if (left <= SimClock::duration::zero()) return 0;
    // Round up: waking a little early would only find nothing due and wait again.
    auto ms = std::chrono::ceil<SimMs>(left).count();
    // The minimum is taken in long long, so a far-off timer cannot overflow the int.
    return static_cast<int>(std::min<long long>(ms, nLimitMs));
}
