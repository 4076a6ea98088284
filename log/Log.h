#ifndef PDULINK_LOG_LOG_H
#define PDULINK_LOG_LOG_H

#include <string>

// The run-log engine. Until it is configured and started it writes nothing; the library's one
// engine is the exported global `runlog`, driven through initlog, writelog and stoplog.
class CLog {
public:
    CLog() = default;
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    int write(unsigned level, const char* file, const char* function, unsigned line,
              const char* message);
};

#endif
