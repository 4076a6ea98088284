/*
 * A token bucket: each admission spends one token, elapsed time refills them up to the burst, and
 * refusals are counted.
 */
#include "RateBound.h"

#include <algorithm>

namespace pdulinkd {

CRateBound::CRateBound(double burst, double perSecond)
    : m_burst(burst), m_perSecond(perSecond), m_tokens(burst)
{
}

bool CRateBound::admit(double now, std::uint64_t& suppressed)
{
    if (!m_bStarted) {
        m_bStarted = true;
        m_last = now;
    }
    // A clock that stood still or went back refills nothing.
    if (now > m_last) {
        m_tokens = std::min(m_burst, m_tokens + (now - m_last) * m_perSecond);
        m_last = now;
    }
    if (m_tokens < 1) {
        ++m_nSuppressed;
        return false;
    }
    m_tokens -= 1;
    // Written only on admission: after three refusals the next admitted call reports 3.
    suppressed = m_nSuppressed;
    m_nSuppressed = 0;
    return true;
}

}  // namespace pdulinkd
