#ifndef PDULINK_BENCH_LATENCYSTATS_H
#define PDULINK_BENCH_LATENCYSTATS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

// Latency samples of one measured operation, in nanoseconds. Percentiles are nearest-rank over
// every sample: p99 of 20000 samples is the 19800th smallest.
class CLatencyStats {
public:
    void add(std::chrono::steady_clock::duration sample);
    void merge(const CLatencyStats& other);

    std::size_t count() const { return m_vSamples.size(); }
    // Microseconds; 0 when there are no samples.
    double percentileUs(double p) const;
    double maxUs() const;

private:
    void sort() const;

    mutable std::vector<std::int64_t> m_vSamples;
    mutable bool m_bSorted = true;
};

#endif
