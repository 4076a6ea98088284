#ifndef PDULINK_BENCH_STARTLOG_H
#define PDULINK_BENCH_STARTLOG_H

#include <string>

// The library's run log, written to a directory of its own while a service starts, to learn
// whether the start took PDULINK_MAX_CONNECTIONS: a value the library does not accept is logged
// and replaced by the default, and neither the interface nor the device list tell. Owned by the
// one thread that starts the service; the log is switched off by stop() or the destructor, and
// the directory removed.
class CStartLog {
public:
    CStartLog();
    ~CStartLog();
    CStartLog(const CStartLog&) = delete;
    CStartLog& operator=(const CStartLog&) = delete;

    // The run log's line about PDULINK_MAX_CONNECTIONS from its name on; empty when there is
    // none (the value was taken).
    std::string refusedLimit() const;
    void stop();

private:
    std::string m_sDir;
};

#endif
