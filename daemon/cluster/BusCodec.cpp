/*
 * Turns text from the cluster's bus and buckets into checked values, or into a refusal. Each
 * reader follows the same path: CClusterJson parses the text for its kind of record, then the
 * types, ranges and names are checked, and only then is a result filled in. Where a record also
 * arrives under a key or for a given device, its content must agree with that or supplies no name
 * of its own. The readers keep no state between calls; the shape tables are built once and only
 * read afterwards.
 */
#include "BusCodec.h"

#include <vector>

#include "ClusterJson.h"
#include "DeviceId.h"
#include "NodeLiveness.h"
#include "OwnerDirectory.h"
#include "SubjectToken.h"
#include "pdulink.h"

namespace pdulinkd {

namespace {
using EKind = SCommandResult::EKind;

// readReply finds a kind by comparing names with this list, so a kind that is not listed here is
// refused when it arrives.
const EKind kResultKinds[] = {EKind::ok, EKind::not_found, EKind::offline,
                              EKind::timeout, EKind::busy, EKind::error};
const char* const kJobStates[] = {"pending", "running", "done", "failed", "cancelled"};
constexpr Json::ArrayIndex kMaxAddresses = 16;

enum class EType { text, flag, integer, number, object, list };

// One member a record may have: its name, its type, and whether the record needs it.
struct SMember {
    const char* name;
    EType type;
    bool required;
};

// An integer also passes as a number, but a fraction such as 1.5 does not pass as an integer.
bool typed(const Json::Value& v, EType type)
{
    switch (type) {
    case EType::text: return v.isString();
    case EType::flag: return v.isBool();
    case EType::integer: return v.isInt();
    case EType::number: return v.isNumeric();
    case EType::object: return v.isObject();
    case EType::list: return v.isArray();
    }
    return false;
}

// The listed members of from, each of its type, into a new object: false when a required one
// is missing or one is there with another type.
bool pick(const Json::Value& from, const std::vector<SMember>& shape, Json::Value& to)
{
    to = Json::Value(Json::objectValue);
    for (const SMember& m : shape) {
        // find tells a missing member from one that is there as null; the const index operator
        // would give null for both.
        const Json::Value* v = from.find(m.name, m.name + std::char_traits<char>::length(m.name));
        if (!v) {
            if (m.required) return false;
            continue;
        }
        if (!typed(*v, m.type)) return false;
        // Copying only what the shape lists drops unknown members without refusing the record.
        to[m.name] = *v;
    }
    return true;
}

// The events the API documents, by kind, and the member that names the device.
struct SEventShape {
    const char* kind;
    const char* device;
    std::vector<SMember> members;
};

// The second entry of each shape names the member that holds the device. It is "id" except for a
// job, where "id" is the job's own and the device stands in "device". That member must be marked
// as required, because readEvent compares it without looking whether it is there.
const std::vector<SEventShape>& eventShapes()
{
    using T = EType;
    static const std::vector<SEventShape> shapes = {
        {"presence", "id",
         {{"id", T::text, true}, {"online", T::flag, true}, {"ip", T::text, false},
          {"type", T::text, false}, {"device", T::text, false}, {"reason", T::text, false},
          {"time", T::number, false}, {"node", T::text, false}}},
        {"outlets", "id",
         {{"id", T::text, true}, {"io8", T::integer, true}, {"states", T::list, false},
          {"reason", T::text, false}}},
        {"telemetry", "id", {{"id", T::text, true}, {"telemetry", T::object, true}}},
        {"warning", "id",
         {{"id", T::text, true}, {"time", T::number, false}, {"kind", T::text, false},
          {"code", T::text, false}, {"items", T::object, false}}},
        {"job", "device",
         {{"id", T::text, true}, {"device", T::text, true}, {"kind", T::text, false},
          {"outlets", T::list, false}, {"by", T::text, false}, {"created", T::number, false},
          {"state", T::text, false}, {"steps", T::list, false}}},
    };
    return shapes;
}

const std::vector<SMember>& auditShape()
{
    using T = EType;
    static const std::vector<SMember> shape = {
        {"time", T::number, true},  {"by", T::text, true},      {"device", T::text, true},
        {"outlets", T::list, true}, {"action", T::text, true},  {"job", T::text, false},
        {"result", T::text, true},  {"message", T::text, false}, {"node", T::text, true}};
    return shape;
}

// The caller must have made sure that this is a list. Outlets run from 1 to 8, so [1, 8] passes
// and [0] or [9] does not; an empty list and repeated numbers pass.
bool outletList(const Json::Value& list)
{
    if (list.size() > 8) return false;
    for (const Json::Value& o : list)
        if (!o.isInt() || o.asInt() < 1 || o.asInt() > 8) return false;
    return true;
}

// A missing state arrives as null and is refused like any other value that is not text.
bool jobState(const Json::Value& v)
{
    if (!v.isString()) return false;
    for (const char* s : kJobStates)
        if (v.asString() == s) return true;
    return false;
}

// A "host:port" as a node lists its HTTP addresses: printable ASCII, nothing a target list or
// a log line could take for more than one value.
bool address(const Json::Value& v)
{
    if (!v.isString() || v.asString().empty() || v.asString().size() > 255) return false;
    // Space counts as unprintable here, and bytes from 0x7f up are refused, so a host name in
    // UTF-8 does not pass.
    for (unsigned char c : v.asString())
        if (c <= ' ' || c >= 0x7f) return false;
    return true;
}

// What a header line may carry: no control character, no line feed.
bool headerValue(const std::string& s)
{
    // Unsigned matters: bytes from 0x80 up pass, while as negative values of a signed char they
    // would count as control characters.
    for (unsigned char c : s)
        if (c < ' ' || c == 0x7f) return false;
    return s.size() <= 2048;
}

// The owner record's "info", as the holding node lists the device: only these, and each only
// when it has its type.
Json::Value deviceInfo(const Json::Value& info)
{
    using T = EType;
    static const std::vector<SMember> shape = {{"ip", T::text, false},
                                               {"type", T::text, false},
                                               {"device", T::text, false},
                                               {"since", T::number, false},
                                               {"last_seen", T::number, false}};
    Json::Value out(Json::objectValue);
    // An owner record may leave out its info, which then becomes an empty object.
    if (!info.isObject()) return out;
    for (const SMember& m : shape) {
        // Unlike pick, a member of the wrong type is left out here and the rest is kept. A missing
        // one reads as null, which has none of the listed types.
        const Json::Value& v = info[m.name];
        if (typed(v, m.type)) out[m.name] = v;
    }
    return out;
}
}  // namespace

bool CBusCodec::validName(const std::string& text)
{
    // Node names go through the same check as device ids.
    return checkDeviceId(text) == PDU_OK;
}

SBusRead<SRemoteCommand> CBusCodec::readCommand(std::string_view text)
{
    using R = SBusRead<SRemoteCommand>;
    SBusRead<Json::Value> json = CClusterJson::read(EBusKind::command, text);
    // A refusal by the JSON reader is passed on under this record's own type; the other readers do
    // the same.
    if (!json) return json.as<SRemoteCommand>();
    const Json::Value& v = *json.value;
    // The time left is required for every operation, and 0 is accepted.
    if (!v["op"].isString() || !v["left_ms"].isInt() || v["left_ms"].asInt() < 0)
        return R::refused(EBusReject::bad_shape);
    SRemoteCommand c;
    c.leftMs = v["left_ms"].asInt();
    const std::string op = v["op"].asString();
    if (op == "telemetry") {
        c.op = SRemoteCommand::EOp::telemetry;
    } else if (op == "disconnect") {
        // A switch without a usable mask or on falls through to the refusal at the end. For the
        // other two operations these members are not looked at.
        c.op = SRemoteCommand::EOp::disconnect;
    } else if (op == "switch" && v["mask"].isInt() && v["on"].isBool()) {
        c.mask = v["mask"].asInt();
        c.on = v["on"].asBool();
        // The mask has eight bits and must select something: 1 to 255 pass, while 0 and 256 are
        // refused.
        if (c.mask <= 0 || c.mask > 0xff) return R::refused(EBusReject::bad_shape);
    } else {
        return R::refused(EBusReject::bad_shape);
    }
    return R::of(c);
}

SBusRead<SCommandResult> CBusCodec::readReply(std::string_view text)
{
    using R = SBusRead<SCommandResult>;
    SBusRead<Json::Value> json = CClusterJson::read(EBusKind::reply, text);
    if (!json) return json.as<SCommandResult>();
    const Json::Value& v = *json.value;
    // Only the message may be null or absent, and it then becomes empty text.
    if (!v["kind"].isString() || !v["code"].isInt() || !v["sent"].isBool() ||
        !(v["message"].isString() || v["message"].isNull()))
        return R::refused(EBusReject::bad_shape);
    for (EKind kind : kResultKinds) {
        if (v["kind"].asString() != resultName(kind)) continue;
        SCommandResult r;
        r.kind = kind;
        r.code = v["code"].asInt();
        r.message = v["message"].isString() ? v["message"].asString() : "";
        r.sent = v["sent"].asBool();
        return R::of(r);
    }
    // Reached when the kind is text but matches none of the known names.
    return R::refused(EBusReject::bad_shape);
}

SBusRead<Json::Value> CBusCodec::readEvent(const std::string& kind, const std::string& device,
                                           std::string_view text)
{
    using R = SBusRead<Json::Value>;
    // The kind is looked up before the text is parsed, so an unknown one costs no parsing. The
    // pointer stays valid because the shapes are static and never change.
    const SEventShape* shape = nullptr;
    for (const SEventShape& s : eventShapes())
        if (kind == s.kind) shape = &s;
    if (!shape) return R::refused(EBusReject::bad_shape);
    SBusRead<Json::Value> json = CClusterJson::read(EBusKind::event, text);
    if (!json) return json;
    Json::Value out;
    // The device inside the event must be the one the caller names: a job event for "a" read as
    // one for "b" is refused. pick has to come first, since it fills out and guarantees the member
    // compared here.
    if (!pick(*json.value, shape->members, out) || out[shape->device].asString() != device)
        return R::refused(EBusReject::bad_shape);
    // The node is optional, but when given it must be a valid name.
    if (out.isMember("node") && !validName(out["node"].asString()))
        return R::refused(EBusReject::bad_shape);
    return R::of(std::move(out));
}

SBusRead<COwnerRecord> CBusCodec::readOwner(const std::string& key, std::string_view text,
                                            std::uint64_t revision)
{
    using R = SBusRead<COwnerRecord>;
    COwnerRecord record;
    // The device's name comes from the key alone; the text is not asked for it.
    if (!CSubjectToken::Decode(key, record.m_sDevice) || !validName(record.m_sDevice))
        return R::refused(EBusReject::bad_shape);
    SBusRead<Json::Value> json = CClusterJson::read(EBusKind::owner, text);
    if (!json) return json.as<COwnerRecord>();
    const Json::Value& v = *json.value;
    if (!v["node"].isString() || !validName(v["node"].asString()) || !v["online"].isBool() ||
        !(v["reason"].isString() || v["reason"].isNull()) ||
        !(v["info"].isObject() || v["info"].isNull()))
        return R::refused(EBusReject::bad_shape);
    record.m_sNode = v["node"].asString();
    // The epoch is the revision the caller passes in, not a member of the text, so a record cannot
    // state its own.
    record.m_nEpoch = revision;
    record.m_bOnline = v["online"].asBool();
    record.m_sReason = v["reason"].isString() ? v["reason"].asString() : "";
    record.m_info = deviceInfo(v["info"]);
    return R::of(std::move(record));
}

SBusRead<CNodeInfo> CBusCodec::readNode(const std::string& key, std::string_view text)
{
    using R = SBusRead<CNodeInfo>;
    SBusRead<Json::Value> json = CClusterJson::read(EBusKind::node, text);
    if (!json) return json.as<CNodeInfo>();
    const Json::Value& v = *json.value;
    std::string sKeyNode;
    // The node named in the text must be the one the key decodes to, so a record stored under
    // another node's key is refused.
    if (!v["node"].isString() || !validName(v["node"].asString()) ||
        !CSubjectToken::Decode(key, sKeyNode) || sKeyNode != v["node"].asString() ||
        !v["http"].isArray() || v["http"].size() > kMaxAddresses ||
        !(v["site"].isString() || v["site"].isNull()) ||
        !(v["draining"].isBool() || v["draining"].isNull()) ||
        !(v["started"].isInt64() || v["started"].isNull()))
        return R::refused(EBusReject::bad_shape);
    CNodeInfo info;
    for (const Json::Value& s : v["http"]) {
        // One bad address refuses the whole node record, not just that entry.
        if (!address(s)) return R::refused(EBusReject::bad_shape);
        info.m_http.push_back(s.asString());
    }
    info.m_sNode = v["node"].asString();
    info.m_sSite = v["site"].isString() ? v["site"].asString() : "";
    info.m_bDraining = v["draining"].isBool() && v["draining"].asBool();
    // Absent or null members fall back to plain values: no site, not draining, started at 0.
    info.m_nStartedS = v["started"].isInt64() ? v["started"].asInt64() : 0;
    return R::of(std::move(info));
}

SBusRead<Json::Value> CBusCodec::readJob(const std::string& key, std::string_view text)
{
    using R = SBusRead<Json::Value>;
    SBusRead<Json::Value> json = CClusterJson::read(EBusKind::job, text);
    if (!json) return json;
    const Json::Value& v = *json.value;
    std::string sKeyId;
    // The id must match the key, and device, node and state are all required.
    if (!v["id"].isString() || !CSubjectToken::Decode(key, sKeyId) ||
        sKeyId != v["id"].asString() || !v["device"].isString() ||
        !validName(v["device"].asString()) || !v["node"].isString() ||
        !validName(v["node"].asString()) || !jobState(v["state"]))
        return R::refused(EBusReject::bad_shape);
    // Hands back the parsed record whole, with members that were not checked here, unlike
    // readEvent and readAudit, which return only the listed ones. Code that uses another member
    // has to check its type first.
    return json;
}

SBusRead<Json::Value> CBusCodec::readAudit(std::string_view text)
{
    using R = SBusRead<Json::Value>;
    SBusRead<Json::Value> json = CClusterJson::read(EBusKind::audit, text);
    if (!json) return json;
    Json::Value out;
    // The order matters: pick guarantees that outlets is a list and node is text before the two
    // checks after it look inside.
    if (!pick(*json.value, auditShape(), out) || !outletList(out["outlets"]) ||
        !validName(out["node"].asString()))
        return R::refused(EBusReject::bad_shape);
    return R::of(std::move(out));
}

SBusRead<SIdempotentRecord> CBusCodec::readIdempotency(std::string_view text)
{
    using R = SBusRead<SIdempotentRecord>;
    SBusRead<Json::Value> json = CClusterJson::read(EBusKind::idempotency, text);
    if (!json) return json.as<SIdempotentRecord>();
    const Json::Value& v = *json.value;
    SIdempotentRecord record;
    // A request still in progress has no answer yet, so the record goes back as constructed. If a
    // status is present as well, the record is read as an answer.
    if (v["pending"] == true && !v.isMember("status")) return R::of(record);
    // Statuses from 100 to 599 pass, and the body must be text because it is parsed again below.
    if (!v["status"].isInt() || v["status"].asInt() < 100 || v["status"].asInt() > 599 ||
        !v["body"].isString())
        return R::refused(EBusReject::bad_shape);
    // The stored answer is itself JSON text, read with the same bounds.
    SBusRead<Json::Value> stored = CClusterJson::read(EBusKind::idempotency, v["body"].asString());
    if (!stored) return stored.as<SIdempotentRecord>();
    const Json::Value& answer = *stored.value;
    // A null location becomes empty text in asString and so passes the header check; any other
    // must be text fit for a header line.
    if (!answer["body"].isString() ||
        !(answer["location"].isString() || answer["location"].isNull()) ||
        !headerValue(answer["location"].asString()))
        return R::refused(EBusReject::bad_shape);
    // Set only after every check has passed, so a record marked as answered has its status and
    // body.
    record.pending = false;
    record.status = v["status"].asInt();
    record.body = answer["body"].asString();
    record.location = answer["location"].isString() ? answer["location"].asString() : "";
    return R::of(std::move(record));
}

}  // namespace pdulinkd
