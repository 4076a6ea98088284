/*
 * Refills tokens by elapsed time, spends one per passed event and counts those refused.
 */
#include "EventBudget.h"

#include <algorithm>

bool CEventBudget::take(Clock::time_point now, double dPerSecond, int nBurst,
                        std::uint64_t& suppressed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const double dBurst = std::max(1, nBurst);
    if (m_dTokens < 0) {
        m_dTokens = dBurst;
    } else {
        const std::chrono::duration<double> elapsed = now - m_last;
        // At 2 per second, 0.5 tokens become 1.0 after 0.25 s, just enough to pass; dBurst caps
        // long quiet periods.
        m_dTokens = std::min(dBurst, m_dTokens + std::max(0.0, elapsed.count()) * dPerSecond);
    }
    m_last = now;
    if (m_dTokens < 1.0) {
        ++m_nSuppressed;
        return false;
    }
    m_dTokens -= 1.0;
    suppressed = m_nSuppressed;
    m_nSuppressed = 0;
    return true;
}
