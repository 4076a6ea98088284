#ifndef PDULINKD_SWITCH_OBSERVER_H
#define PDULINKD_SWITCH_OBSERVER_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Audit.h"
#include "Budgets.h"
#include "Event.h"

namespace pdulinkd {

class CEventHub;
class CSubscription;

// What a switch that was sent but not confirmed did. The device may have acted late, or its
// confirmation may have been lost: after the audit's "unconfirmed" record the daemon waits for
// the device's next outlet report (an "outlets" event, from this node's library or from the
// node that holds the device) and records what it shows, once:
//   {"action":"on","outlets":[3],"result":"unconfirmed","message":"sent, but ..."}   at once
//   {"action":"on","outlets":[3],"result":"applied","message":"outlet 3 on"}         at the report
// "not_applied" when the report shows the outlets otherwise, "unobserved" when no report came
// within the window (budget::kObserveS) or the daemon stopped first.
//
// Which report counts: any that came after the switch ended; before that, while the switch
// was under way, only a confirmation ("open"/"close": the device acted, as the call gave up).
// A plain report then (the device's own "iostate") tells the state before the switch.
//
// Owns one thread, which reads the hub only while a switch is watched. mark() and watch() may
// be called from any thread; stop() (or the destructor) joins the thread.
class CSwitchObserver {
public:
    CSwitchObserver(CEventHub& hub, CAudit& audit, double windowS = budget::kObserveS);
    ~CSwitchObserver();
    CSwitchObserver(const CSwitchObserver&) = delete;
    CSwitchObserver& operator=(const CSwitchObserver&) = delete;

    // Where the hub stands: taken before a switch is sent, and once it ended.
    std::uint64_t mark() const;
    // Watches the device of this "unconfirmed" audit record for its next report: a
    // confirmation after sent, or any report after ended (marks).
    void watch(const SAuditRecord& unconfirmed, std::uint64_t sent, std::uint64_t ended);
    void stop();

private:
    struct SWatch {
        SAuditRecord asked;
        std::uint64_t sent;
        std::uint64_t ended;
        double until;  // monotonic
    };

    void loop();
    // Each takes the watches it settles out of m_watches (called with m_mutex held) and
    // returns their second records, which the thread writes after letting the lock go.
    // expired() settles those whose window ended by now (infinity: all).
    std::vector<SAuditRecord> settledBy(const SEvent& event);
    std::vector<SAuditRecord> expired(double now, const std::string& why);
    std::uint64_t earliestMark() const;
    double nextExpiry() const;
    // Reads the hub anew after from (open), or not at all.
    void resubscribe(std::unique_ptr<CSubscription>& subscription, bool open, std::uint64_t from);

    CEventHub& m_hub;
    CAudit& m_audit;
    double m_windowS;
    std::string m_expiredMessage;  // the message of a watch whose window ended
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<SWatch> m_watches;
    bool m_rewind = false;  // a watch came: read the hub again from the earliest mark
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace pdulinkd

#endif
