#ifndef PDULINK_SOAK_SOAKHOST_H
#define PDULINK_SOAK_SOAKHOST_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The host side of the soak: threads that issue random requests to random devices, list the
// devices, register callbacks (which call back into the library) and switch the run log on and
// off, until stop(). Every result is checked against the codes its function may return; a
// result outside them, or a callback text that breaks the interface, counts as a violation.
class CSoakHost {
public:
    CSoakHost(std::vector<std::string> ids, int nThreads);
    ~CSoakHost();
    CSoakHost(const CSoakHost&) = delete;
    CSoakHost& operator=(const CSoakHost&) = delete;

    void stop();

    long requests() const { return m_nRequests; }
    long violations() const;
    // "set_switch: 0 x812, -8 x40, ..." per function.
    std::string summary() const;
    static long callbacks();

private:
    void work(unsigned seed);
    void toggleLog();
    void record(const char* function, int result, bool bAllowed);

    const std::vector<std::string> m_vIds;
    std::atomic<bool> m_bStop{false};
    std::atomic<long> m_nRequests{0};
    std::atomic<long> m_nViolations{0};
    mutable std::mutex m_mutex;
    std::map<std::string, std::map<int, long>> m_mapResults;  // function -> result -> count
    std::vector<std::thread> m_vThreads;
};

#endif
