/*
 * Maps a result code to a fixed English text with one switch, whose default covers unlisted codes,
 * so the result is never null. The texts are string literals that live as long as the library
 * stays loaded: callers must not free or change them.
 */
#include "pdulink.h"

extern "C" PDU_API const char* pdu_strerror(int code)
{
    switch (code) {
    case PDU_OK: return "success";
    case PDU_E_RUNNING: return "the service is already running";
    case PDU_E_NULL_ARG: return "a required pointer argument is null";
    case PDU_E_NULL_LENGTH: return "the length pointer is null";
    case PDU_E_NO_DEVICES: return "no device is registered";
    case PDU_E_BUFFER: return "the buffer is too small";
    case PDU_E_NO_DEVICE: return "no device with this identifier";
    case PDU_E_FRAME: return "building the command frame failed";
    case PDU_E_TIMEOUT: return "the device did not answer within 3000 ms";
    case PDU_E_NULL_CALLBACK: return "the callback is null";
    case PDU_E_OFFLINE: return "the device is registered but not online";
    // This text and the next three identifier texts state the rule an identifier has to meet, not
    // what was wrong with the one passed.
    case PDU_E_ID_LENGTH: return "an identifier is 1 to 256 bytes";
    case PDU_E_ID_UTF8: return "an identifier is valid UTF-8";
    case PDU_E_ID_CONTROL:
        return "an identifier holds no control characters (U+0000 to U+001F, U+007F to U+009F)";
    case PDU_E_ID_DOTS: return "an identifier is not \".\" or \"..\" (no URL can name those)";
    case PDU_E_EXCEPTION: return "an internal error was caught and logged";
    case PDU_E_UNKNOWN: return "an unknown internal error was caught and logged";
    default: return "unknown result code";
    }
}
