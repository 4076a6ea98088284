#ifndef PDULINK_BENCH_RATIOREPORTER_H
#define PDULINK_BENCH_RATIOREPORTER_H

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// Collects the median time of every Google Benchmark run instead of printing it, so that each
// measured operation can be printed beside the baseline it is judged against.
class CRatioReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;

    // Median nanoseconds per iteration of the benchmark `name`; 0 when it did not run.
    double nanoseconds(const std::string& name) const;

private:
    std::map<std::string, double> m_mapMedian;
};

#endif
