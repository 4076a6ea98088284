#ifndef PDULINK_LOG_GUARDED_H
#define PDULINK_LOG_GUARDED_H

#include <exception>

#include "LogGlobals.h"

// The one catch ladder of the library: runs `operation` and turns what it throws into a result
// code, so that no exception ever crosses the C interface or ends a device thread unlogged.
// A library exception (Poco's derive from std::exception; their what() is the exception's name)
// or a standard one is logged with "%s" and gives stdCode; anything else is logged as
// "exception ...." and gives otherCode.
template <class Operation>
int guarded(const char* source, const char* function, int line, int stdCode, int otherCode,
            Operation&& operation)
{
    try {
        return operation();
    } catch (const std::exception& e) {
        writelog(nLogLevel, source, function, line, "%s", e.what());
        return stdCode;
    } catch (...) {
        writelog(nLogLevel, source, function, line, "exception ....");
        return otherCode;
    }
}

// The form the manager operations use: -101 and -102 as in the interface's result table.
#define PDU_GUARDED(source, ...) guarded(source, __func__, __LINE__, -101, -102, __VA_ARGS__)

#endif
