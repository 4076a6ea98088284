#ifndef PDULINKD_AUDIT_H
#define PDULINKD_AUDIT_H

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <json/value.h>

namespace pdulinkd {

// Who switched what, when, with what result: the last `capacity` records in memory. A
// record names the token by its configured name; no secret is ever part of it.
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
};

class CAudit {
public:
    explicit CAudit(std::size_t capacity = 10000) : m_nCapacity(capacity) {}

    // The cluster's seam: each record once, after it is kept, outside the lock; must not block.
    void setForwarder(std::function<void(const SAuditRecord&)> forwarder);
    void record(SAuditRecord record);
    // {"records":[...]} newest first, at most limit.
    Json::Value toJson(std::size_t limit) const;
    // One record as GET /api/v1/audit lists it; the cluster's stream adds its node to this.
    static Json::Value recordJson(const SAuditRecord& record);

private:
    std::size_t m_nCapacity;
    mutable std::mutex m_mutex;
    std::deque<SAuditRecord> m_records;
    std::shared_ptr<const std::function<void(const SAuditRecord&)>> m_forwarder;
};

}  // namespace pdulinkd

#endif
