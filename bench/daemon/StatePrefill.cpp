/*
 * Writes a state database in two passes over the same file and takes its size after each. The
 * first pass adds telemetry only; the second opens the file again and adds audit records and jobs.
 * Each store is stopped and destroyed at the end of its own block, before stat() looks at the
 * file.
 */
#include "StatePrefill.h"

#include <sys/stat.h>

#include <cstdio>

#include "Audit.h"
#include "Clock.h"
#include "Job.h"
#include "StateStore.h"
#include "Telemetry.h"

namespace {

std::uint64_t fileSize(const std::string& path)
{
    struct stat s{};
    return ::stat(path.c_str(), &s) == 0 ? static_cast<std::uint64_t>(s.st_size) : 0;
}

std::string deviceId(int n)
{
    char id[32];
    std::snprintf(id, sizeof id, "day-%04d", n);
    return id;
}

}  // namespace

CStatePrefill::SSizes CStatePrefill::fill(const std::string& path, int devices, double hours,
                                          double intervalS, int auditRecords, int pendingJobs)
{
    using namespace pdulinkd;
    SSizes sizes;
    SStateConfig config;
    config.historyHours = hours;
    double now = nowUnix();
    {
        CStateStore state(path, config, [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
        });
        // Device by device, so that each flush is one device's day.
        for (int d = 1; d <= devices; ++d) {
            STelemetry report;
            // Gives about hours * 3600 / intervalS reports a device: 24 h at 15 s makes 5,760, the
            // oldest first. intervalS must be above zero, or t never reaches now.
            for (double t = now - hours * 3600; t < now; t += intervalS) {
                report.time = t;
                report.powerW = 1000 + d % 97;
                report.voltageV = 229.5 + (static_cast<long>(t) % 7) * 0.1;
                report.currentA = report.powerW / report.voltageV;
                for (double& a : report.outletCurrentA) a = report.currentA / 8;
                state.history().addTelemetry(deviceId(d), report);
                ++sizes.points;
            }
            state.history().flush();
        }
        state.stop();
    }
    sizes.historyBytes = fileSize(path);
    {
        CStateStore state(path, config, nullptr);
        // Record times rise by one second each and end a second before now: 10,000 records start
        // at now - 10000. The devices take turns, and the mask moves through eight single bits.
        for (int i = 0; i < auditRecords; ++i)
            state.audit().append({now - auditRecords + i, "bench", deviceId(1 + i % devices),
                                  1 << (i % 8), i % 2 ? "on" : "off", "", "ok", ""});
        for (int i = 0; i < pendingJobs; ++i) {
            SJob job;
            char id[32];
            std::snprintf(id, sizeof id, "job-%016x", i);
            job.id = id;
            job.kind = "switch";
            job.device = deviceId(1 + i % devices);
            job.mask = 1;
            job.by = "bench";
            job.created = now;
            job.steps = {{"on", now + 3600, 3600, "pending", 0, ""}};
            state.jobs().put(job);
        }
        state.stop();
    }
    sizes.allBytes = fileSize(path);
    return sizes;
}
