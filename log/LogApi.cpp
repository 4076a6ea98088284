// The exported logging functions and the globals behind them.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "LogGlobals.h"

PDU_API std::mutex g_log_mutex;
// Constructed before the manager's collector (default priority), so it is destroyed after it and
// device threads that log while the service shuts down at unload still find it.
PDU_API CLog runlog __attribute__((init_priority(200)));

extern "C" {

PDU_API void initlog(const char*, int, int, int, bool, bool, bool) {}

PDU_API void writelog(int level, const char* file, const char* function, int line,
                      const char* format, ...)
{
    char* text = nullptr;
    va_list args;
    va_start(args, format);
    int n = vasprintf(&text, format, args);
    va_end(args);
    if (n < 0) return;
    std::unique_ptr<char, decltype(&free)> owned(text, &free);
    std::lock_guard<std::mutex> lock(g_log_mutex);
    runlog.write(static_cast<unsigned>(level), file, function, static_cast<unsigned>(line), text);
}

PDU_API void stoplog(void) {}

}  // extern "C"
