#ifndef PDULINK_LOG_LOGGLOBALS_H
#define PDULINK_LOG_LOGGLOBALS_H

#include <mutex>

#include "Log.h"
#include "pdulink.h"

// Serialises initlog, the engine part of writelog and stoplog.
extern PDU_API std::mutex g_log_mutex;
// The library's one run-log engine; constructed before and destroyed after everything that logs.
extern PDU_API CLog runlog;

// initlog for callers inside the library that report failures: the same settings and start, but
// an error creating the writer thread (std::system_error) reaches the caller, where initlog
// swallows it because it is part of the C interface.
void initRunLog(const char* directory, int maxSizeMiB, int level, int fileCount, bool syncWrite,
                bool consoleWrite, bool fileWrite);

// Every message of the library is logged at this level.
constexpr int nLogLevel = 1;

// writelog with the level, the source and the line filled in; `source` is the file name without
// its extension ("PduMan", "DeviceConnection").
#define PDU_LOG(source, ...) writelog(nLogLevel, source, __func__, __LINE__, __VA_ARGS__)

#endif
