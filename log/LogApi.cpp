// The exported logging functions and the globals behind them. Nothing here lets an exception
// out: a host may call these from C, and writelog runs inside the library's catch handlers.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "LogGlobals.h"

PDU_API std::mutex g_log_mutex;
// Constructed before the manager's collector (default priority), so it is destroyed after it and
// device threads that log while the service shuts down at unload still find it.
PDU_API CLog runlog __attribute__((init_priority(200)));

void initRunLog(const char* directory, int maxSizeMiB, int level, int fileCount, bool syncWrite,
                bool consoleWrite, bool fileWrite)
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    runlog.setLogDirName(directory ? directory : "");
    runlog.setLogMaxSize(maxSizeMiB);
    runlog.setLogLevel(level);
    runlog.setLogFileCount(fileCount);
    runlog.setSyncWriteLog(syncWrite);
    runlog.setFileWrite(fileWrite);
    runlog.setConsoleWrite(consoleWrite);
    runlog.start();
}

extern "C" {

PDU_API void initlog(const char* directory, int maxSizeMiB, int level, int fileCount,
                     bool syncWrite, bool consoleWrite, bool fileWrite)
{
    try {
        initRunLog(directory, maxSizeMiB, level, fileCount, syncWrite, consoleWrite, fileWrite);
    } catch (...) {
        // The writer thread could not be created; the log stays configured but not started.
    }
}

PDU_API void writelog(int level, const char* file, const char* function, int line,
                      const char* format, ...)
{
    // Devices log on every read: a message the engine would drop is neither formatted nor
    // queued behind g_log_mutex.
    if (!format || !runlog.mightWrite(static_cast<unsigned>(level))) return;
    char* text = nullptr;
    va_list args;
    va_start(args, format);
    int n = vasprintf(&text, format, args);
    va_end(args);
    if (n < 0) return;
    std::unique_ptr<char, decltype(&free)> owned(text, &free);
    try {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        runlog.write(static_cast<unsigned>(level), file, function, static_cast<unsigned>(line),
                     text);
    } catch (...) {
        // A record that cannot be made (no memory) is dropped; logging never fails its caller.
    }
}

PDU_API void stoplog(void)
{
    try {
        std::lock_guard<std::mutex> lock(g_log_mutex);
        runlog.stop();
    } catch (...) {
        // Joining the writer thread is the one thing that can throw; the host's call returns.
    }
}

}  // extern "C"
