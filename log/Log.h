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

    // False when write would surely drop a record of this level: a check without locks for
    // callers that want to skip formatting a message nobody will see.
    bool mightWrite(unsigned level) const;
    int write(unsigned level, const char* file, const char* function, unsigned line,
              const char* message);
};

#endif
