/*
 * Picks the median out of the results Google Benchmark hands over and keeps it by function name
 * for later lookup.
 */
#include "RatioReporter.h"

bool CRatioReporter::ReportContext(const Context&) { return true; }

void CRatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        // Medians exist only for benchmarks run with repetitions.
        if (run.error_occurred || run.run_type != Run::RT_Aggregate ||
            run.aggregate_name != "median")
            continue;
        m_mapMedian[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
}

double CRatioReporter::nanoseconds(const std::string& name) const
{
    auto it = m_mapMedian.find(name);
    return it == m_mapMedian.end() ? 0 : it->second;
}
