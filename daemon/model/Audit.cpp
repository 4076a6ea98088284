/*
 * Keeps the recent audit records and the last confirmed state of each outlet. record writes the
 * log line, appends to the durable log if there is one, then updates both under m_mutex and last
 * calls the forwarder. toJson and commanded read the same data under that mutex, from any thread.
 */
#include "Audit.h"

#include "LogEvent.h"

namespace pdulinkd {

CAudit::CAudit(std::size_t capacity, IAuditLog* log) : m_nCapacity(capacity), m_pLog(log)
{
    if (!m_pLog) return;
    // newest() gives the newest first, so appending in that order leaves the newest at the front,
    // where record adds later ones.
    for (SAuditRecord& r : m_pLog->newest(capacity)) m_records.push_back(std::move(r));
    // Loaded separately, because an outlet's last command may be older than the records that fit
    // in memory.
    m_commanded = m_pLog->commanded();
}

void CAudit::setForwarder(std::function<void(const SAuditRecord&)> forwarder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Held by shared pointer so that record can copy it under the lock and call it later. A
    // replaced forwarder stays alive until calls already under way return, and may still run
    // shortly after this method ends.
    m_forwarder = forwarder ? std::make_shared<const std::function<void(const SAuditRecord&)>>(
                                  std::move(forwarder))
                            : nullptr;
}

namespace {

// Each switch, job step and cancel, as the audit keeps it, is also a line of the log.
void logRecord(const SAuditRecord& r)
{
    std::string outlets;
    // Bit i stands for outlet i + 1, so mask 5 gives "1,3".
    for (int i = 0; i < 8; ++i)
        if (r.mask & (1 << i)) outlets += (outlets.empty() ? "" : ",") + std::to_string(i + 1);
    bool fine = r.result == "ok" || r.result == "accepted" || r.result == "applied";
    CLogEvent line(fine ? ELogLevel::info : ELogLevel::warning, "audit");
    line.add("device", r.device).add("outlets", outlets).add("action", r.action);
    if (!r.job.empty()) line.add("job", r.job);
    line.add("by", r.by).add("result", r.result);
    if (!r.message.empty()) line.add("message", r.message);
    line.emit();
}

}  // namespace

void CAudit::record(SAuditRecord record)
{
    logRecord(record);
    // Done before taking m_mutex, so readers don't wait for the store's write.
    if (m_pLog) m_pLog->append(record);
    std::shared_ptr<const std::function<void(const SAuditRecord&)>> forwarder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        forwarder = m_forwarder;
        // Only the outlets in mask change; a failed switch or a "cycle" leaves the earlier state.
        // The first confirmed switch of a device creates its entry, with the other outlets' state
        // still "".
        if (record.setsOutlets()) {
            SOutletCommands& outlets = m_commanded[record.device];
            for (int i = 0; i < 8; ++i)
                if (record.mask & (1 << i))
                    outlets[i] = {record.action, record.time, record.by, record.job};
        }
        m_records.push_front(record);
        // One record is added per call, so removing one is enough; with capacity 0 the new record
        // itself goes.
        if (m_records.size() > m_nCapacity) m_records.pop_back();
    }
    // Called without the lock, because a forwarder that used toJson or commanded would otherwise
    // block on m_mutex forever.
    if (forwarder) (*forwarder)(record);
}

Json::Value CAudit::recordJson(const SAuditRecord& r)
{
    Json::Value v(Json::objectValue);
    v["time"] = r.time;
    v["by"] = r.by;
    v["device"] = r.device;
    Json::Value outlets(Json::arrayValue);
    for (int i = 0; i < 8; ++i)
        if (r.mask & (1 << i)) outlets.append(i + 1);
    v["outlets"] = outlets;
    v["action"] = r.action;
    if (!r.job.empty()) v["job"] = r.job;
    v["result"] = r.result;
    if (!r.message.empty()) v["message"] = r.message;
    return v;
}

std::optional<SOutletCommands> CAudit::commanded(const std::string& device) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_commanded.find(device);
    if (it == m_commanded.end()) return std::nullopt;
    // Returns a copy, which stays valid after the lock is released.
    return it->second;
}

Json::Value CAudit::toJson(std::size_t limit) const
{
    Json::Value list(Json::arrayValue);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const SAuditRecord& r : m_records) {
        // Tested before adding, so a limit of 0 gives an empty list.
        if (list.size() >= limit) break;
        list.append(recordJson(r));
    }
    Json::Value out(Json::objectValue);
    out["records"] = list;
    return out;
}

}  // namespace pdulinkd
