#ifndef PDULINKD_AUDIT_LOG_H
#define PDULINKD_AUDIT_LOG_H

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace pdulinkd {

struct SAuditRecord;

// What an outlet was last switched to, by a confirmed switch or job step; state "" before any.
struct SCommandedOutlet {
    std::string state;  // "on" or "off"
    double time = 0;    // Unix seconds
    std::string by;
    std::string job;
};
using SOutletCommands = std::array<SCommandedOutlet, 8>;  // outlet n at n - 1

// Where the audit outlives the process (daemon/store/). append returns once the record is
// durable, so the audit lists nothing a restart could lose; any thread.
class IAuditLog {
public:
    virtual ~IAuditLog() = default;
    // False when the record could not be kept (the store says why in the daemon's log).
    virtual bool append(const SAuditRecord& record) = 0;
    // At most limit records, newest first.
    virtual std::vector<SAuditRecord> newest(std::size_t limit) const = 0;
    // Each device's outlets as the records kept so far left them.
    virtual std::unordered_map<std::string, SOutletCommands> commanded() const = 0;
};

}  // namespace pdulinkd

#endif
