#ifndef PDULINK_BENCH_CANDIDATECATALOGUE_H
#define PDULINK_BENCH_CANDIDATECATALOGUE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HttpCandidate.h"

// What the benchmark knows of each server it can run: the name `--serve=` takes, what the
// report says of it, and how to build it. A library whose package was missing when the build
// was configured is not compiled in; skipped() says which and why.
struct SCandidateInfo {
    std::string sName;
    std::string sLabel;      // library and version
    std::string sThreads;    // how its threads relate to connections
    std::string sTls;        // the TLS library it uses itself, or "none"
    std::string sDeadlines;  // the per-connection deadlines it can express
    std::function<std::unique_ptr<CHttpCandidate>(const http_bench::SServeSettings&)> create;
};

class CCandidateCatalogue {
public:
    // In the report's order: the floor first, then the baseline.
    static const std::vector<SCandidateInfo>& built();
    static std::vector<std::string> skipped();
    static const SCandidateInfo* find(const std::string& name);
};

#endif
