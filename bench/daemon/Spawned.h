#ifndef PDULINK_BENCH_SPAWNED_H
#define PDULINK_BENCH_SPAWNED_H

#include <sys/types.h>

#include <string>
#include <vector>

// A program the daemon benchmark starts (pdulinkd, pdusim), with its output thrown away;
// stopped by its pid with SIGTERM (SIGKILL after 10 s) when this goes away.
class CSpawned {
public:
    explicit CSpawned(const std::vector<std::string>& args);
    ~CSpawned();
    CSpawned(const CSpawned&) = delete;
    CSpawned& operator=(const CSpawned&) = delete;

    pid_t pid() const { return m_pid; }
    // Resident memory in KiB, from /proc; 0 when it cannot be read.
    long rssKiB() const;
    void stop();

private:
    pid_t m_pid = -1;
};

#endif
