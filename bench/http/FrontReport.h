#ifndef PDULINK_BENCH_FRONTREPORT_H
#define PDULINK_BENCH_FRONTREPORT_H

#include <string>
#include <utility>
#include <vector>

#include "CandidateCatalogue.h"
#include "FrontRun.h"

// The tables of one run of the HTTP front benchmark, every server in each, and their ratios to
// the raw floor (when it ran).
class CFrontReport {
public:
    using Result = std::pair<const SCandidateInfo*, SFrontFigures>;

    CFrontReport(const SFrontSettings& settings, std::vector<Result> results,
                 std::vector<std::string> notes)
        : m_settings(settings), m_vResults(std::move(results)), m_vNotes(std::move(notes))
    {
    }

    void print() const;

private:
    void printServers() const;
    void printHeld() const;
    void printSlowloris() const;
    void printThroughput() const;
    void printTls() const;
    void printRatios() const;
    const SFrontFigures* floor() const;

    const SFrontSettings m_settings;
    const std::vector<Result> m_vResults;
    const std::vector<std::string> m_vNotes;
};

#endif
