/*
 * Fixed words for the bus enums, which CBusRejects puts in its metric labels and log line.
 */
#include "BusRead.h"

namespace pdulinkd {

const char* busKindName(EBusKind kind)
{
    switch (kind) {
    case EBusKind::command: return "command";
    case EBusKind::reply: return "reply";
    case EBusKind::event: return "event";
    case EBusKind::owner: return "owner";
    case EBusKind::node: return "node";
    case EBusKind::job: return "job";
    case EBusKind::audit: return "audit";
    case EBusKind::idempotency: return "idempotency";
    }
    // Reached only by a value that is no enumerator, such as a bad cast; with no default label, a
    // compiler can warn about an enumerator without a case.
    return "unknown";
}

const char* busRejectName(EBusReject reason)
{
    switch (reason) {
    case EBusReject::too_large: return "too_large";
    case EBusReject::too_deep: return "too_deep";
    case EBusReject::not_json: return "not_json";
    case EBusReject::not_utf8: return "not_utf8";
    case EBusReject::bad_shape: return "bad_shape";
    }
    return "unknown";
}

}  // namespace pdulinkd
