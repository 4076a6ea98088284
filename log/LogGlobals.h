#ifndef PDULINK_LOG_LOGGLOBALS_H
#define PDULINK_LOG_LOGGLOBALS_H

#include <mutex>

#include "Log.h"
#include "pdulink.h"

// Serialises initlog, the engine part of writelog and stoplog.
extern PDU_API std::mutex g_log_mutex;
// The library's one run-log engine; constructed before and destroyed after everything that logs.
extern PDU_API CLog runlog;

// Every message of the library is logged at this level.
constexpr int nLogLevel = 1;

// writelog with the level, the source and the line filled in; `source` is the file name without
// its extension ("PduMan", "DeviceConnection"). While the log would drop the message, neither it
// nor its arguments are made: the receive path logs every read, and with the log off (the
// default) formatting it would be most of the library's own work per request.
#define PDU_LOG(source, ...)                                                           \
    do {                                                                               \
        if (runlog.mightWrite(nLogLevel))                                              \
            writelog(nLogLevel, source, __func__, __LINE__, __VA_ARGS__);              \
    } while (0)

#endif
