#ifndef PDULINKD_AUDIT_H
#define PDULINKD_AUDIT_H

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <json/value.h>

#include "AuditLog.h"

namespace pdulinkd {

// Who switched what, when, with what result: the last `capacity` records in memory, and with
// a log (one node's state database) every record kept there before it is listed, so what a
// client saw survives a restart. A record names the token by its configured name; no secret is
// ever part of it.
struct SAuditRecord {
    double time = 0;  // Unix seconds
    std::string by;
    std::string device;
    int mask = 0;
    std::string action;  // "on", "off", "cycle", "cancel" (of the job)
    std::string job;     // the job's id, "" for an immediate switch
    std::string result;  // "ok", "accepted", "finished" (a cancel too late), or what went
                         // wrong ("timeout", "offline", ...)
    std::string message;

    // A confirmed switch: the outlets of mask are now as action says.
    bool setsOutlets() const { return result == "ok" && (action == "on" || action == "off"); }
};

class CAudit {
public:
    // With a log, starts from its newest records and its outlets' last commanded states.
    explicit CAudit(std::size_t capacity = 10000, IAuditLog* log = nullptr);

    // The cluster's seam: each record once, after it is kept, outside the lock; must not block.
    void setForwarder(std::function<void(const SAuditRecord&)> forwarder);
    void record(SAuditRecord record);
    // {"records":[...]} newest first, at most limit.
    Json::Value toJson(std::size_t limit) const;
    // One record as GET /api/v1/audit lists it; the cluster's stream adds its node to this.
    static Json::Value recordJson(const SAuditRecord& record);
    // What a confirmed switch last set each outlet of the device to; nullopt before any.
    std::optional<SOutletCommands> commanded(const std::string& device) const;

private:
    std::size_t m_nCapacity;
    IAuditLog* m_pLog;
    mutable std::mutex m_mutex;
    std::deque<SAuditRecord> m_records;
    std::unordered_map<std::string, SOutletCommands> m_commanded;
    std::shared_ptr<const std::function<void(const SAuditRecord&)>> m_forwarder;
};

}  // namespace pdulinkd

#endif
