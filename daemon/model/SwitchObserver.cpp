/*
 * Follows up switches whose outcome is unknown by matching later outlet events against a list of
 * watches, and writes one closing audit record for each watch it settles. watch() adds an entry
 * under the mutex and asks for a rewind; the thread in loop() then reads the hub from the earliest
 * mark, settles watches by report or by expiry, and drops the subscription when none are left. The
 * mutex guards the watches and the two flags, and is let go around hub reads and audit writes, so
 * callers of watch() do not wait for either. Stopping settles what remains before the thread ends.
 */
#include "SwitchObserver.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "Clock.h"
#include "EventHub.h"
#include "JsonText.h"

namespace pdulinkd {

namespace {
// Longest one read of the hub waits, so a closed subscription is opened again in time.
constexpr double dReadS = 1;

// "outlet 3 on", "outlets 1 on, 2 off".
std::string statesOf(int mask, int io8)
{
    // Bit 0 is outlet 1. Mask 5 with io8 1 gives "outlets 1 on, 3 off"; outlets outside the mask
    // are left out whatever their state.
    std::string text;
    int n = 0;
    for (int i = 0; i < 8; ++i) {
        if (!(mask & (1 << i))) continue;
        text += (n++ ? ", " : "") + std::to_string(i + 1) + ((io8 >> i) & 1 ? " on" : " off");
    }
    return (n > 1 ? "outlets " : "outlet ") + text;
}

// "60 s", "0.3 s".
std::string seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}
}  // namespace

CSwitchObserver::CSwitchObserver(CEventHub& hub, CAudit& audit, double windowS)
    : m_hub(hub), m_audit(audit), m_windowS(windowS),
      m_expiredMessage("no outlet report from the device within " + seconds(windowS)),
      m_thread([this] { loop(); })
{
}

CSwitchObserver::~CSwitchObserver()
{
    stop();
}

std::uint64_t CSwitchObserver::mark() const
{
    return m_hub.lastId();
}

void CSwitchObserver::watch(const SAuditRecord& unconfirmed, std::uint64_t sent,
                            std::uint64_t ended)
{
    {
        // The stop flag is tested under the same lock as the insertion, so a watch is either in
        // the list for the thread's last pass or turned away here, never added after that pass.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return;
        m_watches.push_back({unconfirmed, sent, ended, nowMono() + m_windowS});
        m_rewind = true;
    }
    m_wake.notify_all();
}

void CSwitchObserver::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

std::vector<SAuditRecord> CSwitchObserver::settledBy(const SEvent& event)
{
    std::vector<SAuditRecord> out;
    if (event.kind != "outlets") return out;
    std::string error;
    auto data = parseJson(event.data, error);
    if (!data || !data->isObject() || !(*data)["id"].isString() || !(*data)["io8"].isInt())
        return out;
    const std::string id = (*data)["id"].asString();
    const int io8 = (*data)["io8"].asInt();
    // A missing reason reads as null and equals neither word, so such an event counts as a plain
    // report.
    const Json::Value& reason = (*data)["reason"];
    const bool confirmation = reason == "open" || reason == "close";
    auto settles = [&](const SWatch& w) {
        // With sent 10 and ended 14, a "close" with id 12 settles the watch, an "iostate" with id
        // 12 does not, and either one with id 15 does.
        return w.asked.device == id && (event.id > w.ended || (confirmation && event.id > w.sent));
    };
    for (const SWatch& w : m_watches) {
        if (!settles(w)) continue;
        SAuditRecord r = w.asked;
        // All the outlets asked for must agree. For mask 5 and io8 1, on is 1: "on" was not
        // applied because outlet 3 is off, and "off" was not applied because outlet 1 is on.
        const int on = io8 & w.asked.mask;
        const bool applied = w.asked.action == "on" ? on == w.asked.mask : on == 0;
        r.time = nowUnix();
        r.result = applied ? "applied" : "not_applied";
        r.message = statesOf(w.asked.mask, io8);
        out.push_back(r);
    }
    // The same test picks the watches to record and to erase, so one event can settle several
    // watches and a replayed event finds none of them again.
    m_watches.erase(std::remove_if(m_watches.begin(), m_watches.end(), settles), m_watches.end());
    return out;
}

std::vector<SAuditRecord> CSwitchObserver::expired(double now, const std::string& why)
{
    std::vector<SAuditRecord> out;
    auto over = [&](const SWatch& w) { return w.until <= now; };
    for (const SWatch& w : m_watches) {
        if (!over(w)) continue;
        SAuditRecord r = w.asked;
        r.time = nowUnix();
        r.result = "unobserved";
        r.message = why;
        out.push_back(r);
    }
    m_watches.erase(std::remove_if(m_watches.begin(), m_watches.end(), over), m_watches.end());
    return out;
}

std::uint64_t CSwitchObserver::earliestMark() const
{
    // The list must not be empty here, nor in nextExpiry(); loop() calls both only after checking
    // that.
    std::uint64_t from = m_watches.front().sent;
    for (const SWatch& w : m_watches) from = std::min(from, w.sent);
    return from;
}

double CSwitchObserver::nextExpiry() const
{
    double until = m_watches.front().until;
    for (const SWatch& w : m_watches) until = std::min(until, w.until);
    return until;
}

void CSwitchObserver::resubscribe(std::unique_ptr<CSubscription>& subscription, bool open,
                                  std::uint64_t from)
{
    subscription.reset();
    if (!open) return;
    // The daemon's own reader: no token, no address, so no client's cap counts it.
    EStreamCap refused = EStreamCap::none;
    subscription = m_hub.subscribe(from, {"", ""}, refused);
}

// The hub is read from the earliest mark of the watches, again whenever a watch comes (its
// mark may lie before what was read), so a report between a switch's end and its watch still
// counts. A subscription the hub closed (the daemon stops) is opened again after a pause;
// meanwhile the watches still expire. A read that falls behind the ring goes on after a gap:
// what the gap took was not seen.
void CSwitchObserver::loop()
{
    std::unique_ptr<CSubscription> subscription;
    CSubscription::SBatch batch;
    std::vector<SAuditRecord> records;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_watches.empty()) {
            lock.unlock();
            // Ending the subscription calls into the hub, so the mutex is free meanwhile. A watch
            // that arrives in that time is caught by the predicate below, which is tested before
            // sleeping.
            resubscribe(subscription, false, 0);
            lock.lock();
            m_wake.wait(lock, [this] { return m_stopping || !m_watches.empty(); });
            continue;
        }
        records = expired(nowMono(), m_expiredMessage);
        // The flag is taken and cleared under the lock together with the earliest mark; a watch
        // that comes later sets it again for the next pass.
        bool rewind = m_rewind || !subscription;
        m_rewind = false;
        const bool open = !m_watches.empty();
        std::uint64_t from = open ? earliestMark() : 0;
        // A window ending in 0.4 s gives a wait of 0.4 s, one ending in 20 s gives 1 s, and one
        // that ran out since expired() gives 0 rather than a negative time.
        double wait = open ? std::clamp(nextExpiry() - nowMono(), 0.0, dReadS) : 0;
        lock.unlock();
        for (const SAuditRecord& r : records) m_audit.record(r);
        if (rewind) resubscribe(subscription, open, from);
        bool readable = subscription && subscription->read(batch);
        // An empty batch means the reader has caught up, so it waits once and reads once more. If
        // that read is empty too, the loop goes round to expire watches and look at the flags.
        if (readable && batch.events.empty()) {
            subscription->wait(wait);
            readable = subscription->read(batch);
        }
        bool closed = subscription && !readable;
        lock.lock();
        if (readable && !batch.events.empty()) {
            records.clear();
            for (const EventPtr& event : batch.events) {
                std::vector<SAuditRecord> settled = settledBy(*event);
                records.insert(records.end(), settled.begin(), settled.end());
            }
            // The watches are already out of the list, so the records can be written without the
            // lock.
            lock.unlock();
            for (const SAuditRecord& r : records) m_audit.record(r);
            lock.lock();
        } else if (closed) {
            // Without this pause a closed hub would be subscribed to over and over with no rest.
            // Stopping or a new watch cuts it short.
            m_wake.wait_for(lock, std::chrono::duration<double>(wait),
                            [this] { return m_stopping || m_rewind; });
            // The closed subscription still exists as an object, so only this flag makes the next
            // pass replace it.
            m_rewind = true;
        }
    }
    // The lock has been held since the stop flag was seen, and watch() adds nothing after that, so
    // an infinite time empties the list for good.
    records = expired(std::numeric_limits<double>::infinity(),
                      "pdulinkd stopped before the device reported");
    lock.unlock();
    for (const SAuditRecord& r : records) m_audit.record(r);
    resubscribe(subscription, false, 0);
}

}  // namespace pdulinkd
