/*
 * Maps the library's result codes to their spelled names and tells a failed switch read from a
 * valid total.
 */
#include "ResultName.h"

#include "pdulink.h"

const char* resultName(int code)
{
    switch (code) {
    case PDU_OK: return "PDU_OK";
    case PDU_E_RUNNING: return "PDU_E_RUNNING";
    case PDU_E_NULL_ARG: return "PDU_E_NULL_ARG";
    case PDU_E_NULL_LENGTH: return "PDU_E_NULL_LENGTH";
    case PDU_E_NO_DEVICES: return "PDU_E_NO_DEVICES";
    case PDU_E_BUFFER: return "PDU_E_BUFFER";
    case PDU_E_NO_DEVICE: return "PDU_E_NO_DEVICE";
    case PDU_E_FRAME: return "PDU_E_FRAME";
    case PDU_E_TIMEOUT: return "PDU_E_TIMEOUT";
    case PDU_E_NULL_CALLBACK: return "PDU_E_NULL_CALLBACK";
    case PDU_E_OFFLINE: return "PDU_E_OFFLINE";
    case PDU_E_ID_LENGTH: return "PDU_E_ID_LENGTH";
    case PDU_E_ID_UTF8: return "PDU_E_ID_UTF8";
    case PDU_E_ID_CONTROL: return "PDU_E_ID_CONTROL";
    case PDU_E_ID_DOTS: return "PDU_E_ID_DOTS";
    case PDU_E_EXCEPTION: return "PDU_E_EXCEPTION";
    case PDU_E_UNKNOWN: return "PDU_E_UNKNOWN";
    // Codes without a case share this text, so callers should print the number too, as
    // CTableRender::failure does.
    default: return "PDU_E_?";
    }
}

bool switchReadFailed(int result)
{
    // Any other value counts as the device's total, even if it equals another PDU_E_ code.
    return result == PDU_E_NULL_ARG || result == PDU_E_NO_DEVICE || result == PDU_E_EXCEPTION ||
           result == PDU_E_UNKNOWN;
}
