#ifndef PDULINKD_CLUSTER_BUSREAD_H
#define PDULINKD_CLUSTER_BUSREAD_H

#include <cstddef>
#include <optional>
#include <utility>

namespace pdulinkd {

// What came in from NATS, by subject or bucket: the labels of pdulinkd_bus_rejected_total's
// subject_kind, and what sets the size a message of the kind may have (CClusterJson::maxSize).
enum class EBusKind { command, reply, event, owner, node, job, audit, idempotency };
constexpr std::size_t kBusKinds = 8;

// Why a message or value was dropped unread: the labels of the counter's reason.
//   too_large  over its kind's size        too_deep   arrays and objects nested past 64
//   not_json   not one JSON object         not_utf8   a string or member name not UTF-8
//   bad_shape  JSON, but not a record of its kind (a member missing, of the wrong type or
//              out of range, an unknown kind, a subject or key that names nothing)
enum class EBusReject { too_large, too_deep, not_json, not_utf8, bad_shape };
constexpr std::size_t kBusRejects = 5;

const char* busKindName(EBusKind kind);
const char* busRejectName(EBusReject reason);

// One message or value read from the bus: the value, or why there is none. The bus codec
// (CClusterJson, CBusCodec) returns these and never throws.
template <class T>
struct SBusRead {
    std::optional<T> value;
    EBusReject reason = EBusReject::bad_shape;

    static SBusRead of(T v)
    {
        SBusRead r;
        r.value = std::move(v);
        return r;
    }
    static SBusRead refused(EBusReject why)
    {
        SBusRead r;
        r.reason = why;
        return r;
    }
    // The same refusal, for a read built on this one.
    template <class U>
    SBusRead<U> as() const
    {
        return SBusRead<U>::refused(reason);
    }
    explicit operator bool() const { return value.has_value(); }
};

}  // namespace pdulinkd

#endif
