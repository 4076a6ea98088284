/*
 * Collects durations as nanosecond counts and answers percentile and maximum queries in
 * microseconds. Adding or merging only marks the samples unsorted, and the next query sorts them.
 */
#include "LatencyStats.h"

#include <algorithm>
#include <cmath>

void CLatencyStats::add(std::chrono::steady_clock::duration sample)
{
    m_vSamples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(sample).count());
    m_bSorted = false;
}

void CLatencyStats::merge(const CLatencyStats& other)
{
    m_vSamples.insert(m_vSamples.end(), other.m_vSamples.begin(), other.m_vSamples.end());
    m_bSorted = false;
}

// Reorders the mutable samples although it is const, so queries from several threads at once need
// outside locking.
void CLatencyStats::sort() const
{
    if (m_bSorted) return;
    std::sort(m_vSamples.begin(), m_vSamples.end());
    m_bSorted = true;
}

double CLatencyStats::percentileUs(double p) const
{
    if (m_vSamples.empty()) return 0;
    sort();
    // For p50 of 5 samples, 2.5 rounds up to rank 3, which is index 2.
    auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(count())));
    // p = 0 gives rank 0, which would index before the first sample.
    rank = std::clamp<std::size_t>(rank, 1, count());
    return static_cast<double>(m_vSamples[rank - 1]) / 1000.0;
}

double CLatencyStats::maxUs() const
{
    if (m_vSamples.empty()) return 0;
    sort();
    return static_cast<double>(m_vSamples.back()) / 1000.0;
}
