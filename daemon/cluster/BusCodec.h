#ifndef PDULINKD_CLUSTER_BUSCODEC_H
#define PDULINKD_CLUSTER_BUSCODEC_H

#include <json/value.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "BusRead.h"
#include "CommandCodec.h"

namespace pdulinkd {

struct CNodeInfo;
struct COwnerRecord;

// An Idempotency-Key's entry in bucket pdu-idem: pending while the first request runs, then
// the answer it got.
struct SIdempotentRecord {
    bool pending = true;
    int status = 0;
    std::string body;       // the HTTP answer's body
    std::string location;   // its Location header, "" for none
};

// Every message and bucket value another node sends, read into this node's own values: the
// one place that says what is taken from NATS. Each read goes through CClusterJson::read's
// bounds first, then checks each member it keeps for its type and range, so that nothing
// later (a listing, a job, an event to the browsers) meets a value of a type it does not
// expect; a jsoncpp accessor on one would throw. Members a reader does not name are dropped.
// Pure functions: no logger, no link; the caller counts and logs a refusal (CBusRejects).
//
// Device identifiers and node names are held to the daemon's own rule (checkDeviceId), as
// the config and the URLs are.
class CBusCodec {
public:
    // pdu.cmd.<device>: a command for a device held here (CCommandCodec's form).
    static SBusRead<SRemoteCommand> readCommand(std::string_view text);
    // Its answer from the holding node.
    static SBusRead<SCommandResult> readReply(std::string_view text);
    // pdu.<site>.<device>.<kind>: another node's event of one of the API's kinds (presence,
    // outlets, telemetry, warning, job) for that device, as the members of that kind the API
    // documents; the node renders it again itself before any client sees it.
    static SBusRead<Json::Value> readEvent(const std::string& kind, const std::string& device,
                                           std::string_view text);
    // pdu-owner: the record under key (the device's token), at the bucket's revision.
    static SBusRead<COwnerRecord> readOwner(const std::string& key, std::string_view text,
                                            std::uint64_t revision);
    // pdu-nodes: a node's own entry, under its name's token.
    static SBusRead<CNodeInfo> readNode(const std::string& key, std::string_view text);
    // pdu-jobs: a job record under its id's token, with the members every node reads typed:
    // "id", "device", "node" and "state" (CJobBucket); CJobRecord::fromBucket reads the rest.
    static SBusRead<Json::Value> readJob(const std::string& key, std::string_view text);
    // The stream's pdu.<site>.<device>.audit: one record as GET /api/v1/audit lists it, with
    // its node.
    static SBusRead<Json::Value> readAudit(std::string_view text);
    // pdu-idem: {"pending":true}, or {"status":200,"body":"{\"location\":..,\"body\":..}"}.
    static SBusRead<SIdempotentRecord> readIdempotency(std::string_view text);

    // Whether the text is a name this daemon gives devices and nodes (checkDeviceId).
    static bool validName(const std::string& text);
};

}  // namespace pdulinkd

#endif
