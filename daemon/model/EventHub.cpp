/*
 * Numbers an event, renders it and appends it to the shared ring under one mutex, then signals
 * waiting readers once the mutex is released. A reader moves its own cursor with readAfter; when
 * nothing follows, listWaiting puts its wake in m_waiting until a publish, read, release or close
 * takes it out. The vectors of evicted events and of wakes are declared outside the lock's scope,
 * so they are freed after it.
 */
#include "EventHub.h"

#include <algorithm>
#include <chrono>

#include "JsonText.h"

namespace pdulinkd {

CEventHub::CEventHub(const SEventHubLimits& limits, std::uint64_t idBase)
    : m_ring(limits.ringEvents, limits.ringBytes),
      m_quota(limits.streamsPerToken, limits.streamsPerSource), m_nBase(idBase),
      m_nLastId(idBase)
{
}

std::uint64_t CEventHub::wallClockBase()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

std::uint64_t CEventHub::publish(const std::string& kind, const Json::Value& data)
{
    return deliver(kind, compactJson(data), "", true);
}

std::uint64_t CEventHub::publishRemote(const std::string& kind, const Json::Value& data,
                                       const std::string& origin)
{
    return deliver(kind, compactJson(data), origin, false);
}

void CEventHub::setForwarder(Forwarder forwarder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // deliver copies this pointer under the lock and calls through it afterwards, so a forwarder
    // replaced meanwhile lives until that call returns.
    m_forwarder = forwarder ? std::make_shared<const Forwarder>(std::move(forwarder)) : nullptr;
}

// A line break ends a field of a server-sent event, so data must be a single line; the id must be
// set beforehand.
void CEventHub::render(SEvent& event)
{
    event.frame += "id: ";
    event.frame += std::to_string(event.id);
    event.frame += "\nevent: ";
    event.frame += event.kind;
    event.frame += "\ndata: ";
    event.frame += event.data;
    event.frame += "\n\n";
}

std::uint64_t CEventHub::deliver(std::string kind, std::string data, std::string origin,
                                 bool local)
{
    auto event = std::make_shared<SEvent>();
    event->kind = std::move(kind);
    event->data = std::move(data);
    event->origin = std::move(origin);
    // Room for the longest id, so the frame is written under the lock without allocating.
    event->frame.reserve(40 + event->kind.size() + event->data.size());
    std::vector<EventPtr> evicted;
    std::vector<WakePtr> woken;
    std::shared_ptr<const Forwarder> forwarder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Numbering and push share one hold of the lock, so ids enter the ring consecutive and in
        // order, as its lookup by position needs.
        event->id = ++m_nLastId;
        render(*event);
        m_ring.push(event, evicted);
        takeDue(woken);
        if (local) forwarder = m_forwarder;
    }
    signal(woken);
    // Outside the lock, so a forwarder that publishes or subscribes cannot deadlock; events
    // may reach it out of order across publisher threads, each carries its id.
    if (forwarder) (*forwarder)(*event);
    return event->id;
}

std::unique_ptr<CSubscription> CEventHub::subscribe(std::uint64_t lastId,
                                                    const SStreamOwner& owner,
                                                    EStreamCap& refused)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refused = m_quota.acquire(owner);
    if (refused != EStreamCap::none) return nullptr;
    ++m_nSubscribers;
    // With m_nBase 1000 and m_nLastId 1005, a lastId of 1000 or 1006 is foreign and the stream
    // starts at 1005 with a gap. An id of this run that has left the ring is not foreign;
    // readAfter finds that gap.
    bool foreign = lastId > 0 && (lastId <= m_nBase || lastId > m_nLastId);
    // After a close the cursor starts at the end, so the stream reads nothing.
    std::uint64_t cursor = lastId == 0 || foreign || m_bClosed ? m_nLastId : lastId;
    return std::make_unique<CSubscription>(*this, owner, cursor, foreign && !m_bClosed);
}

bool CEventHub::readAfter(std::uint64_t& cursor, CSubscription::SBatch& batch)
{
    std::vector<WakePtr> woken;
    bool open = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        takeDue(woken);
        std::uint64_t end = m_bClosed ? m_nClosedAt : m_nLastId;
        if (cursor >= end) {
            // False only once a closed hub's last event has been passed, so the final batch still
            // returns true and the next call ends the stream.
            open = !m_bClosed;
        } else {
            // With 50 the oldest id kept, a cursor at 49 has missed nothing; one at 40 has lost 41
            // to 49, gets the gap mark and goes on from 50.
            if (cursor + 1 < m_ring.firstId()) {
                batch.gap = true;
                cursor = m_ring.firstId() - 1;
            }
            cursor = m_ring.copyAfter(
                cursor, std::min<std::uint64_t>(end - cursor, CSubscription::nBatchEvents),
                CSubscription::nBatchBytes, batch.events);
        }
    }
    signal(woken);
    return open;
}

bool CEventHub::listWaiting(const WakePtr& wake, std::uint64_t cursor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Publishers number events under this same lock, so an event is either seen here or comes
    // after the listing and finds it.
    if (m_bClosed || cursor < m_nLastId) return false;
    if (!wake->listed) {
        wake->listed = true;
        m_waiting.push_back({wake, m_nLastId});
    }
    return true;
}

// A reader that goes away passes its turn at waking others on, as a read would.
void CEventHub::release(const CSubscription& subscription)
{
    std::vector<WakePtr> woken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quota.release(subscription.m_owner);
        --m_nSubscribers;
        const WakePtr& wake = subscription.m_wake;
        if (wake->listed) {
            // listed is true just while m_waiting holds the wake, so the search finds it and erase
            // is not handed end().
            m_waiting.erase(std::find_if(m_waiting.begin(), m_waiting.end(),
                                         [&](const SListing& l) { return l.wake == wake; }));
            wake->listed = false;
        }
        takeDue(woken);
    }
    signal(woken);
}

// With newest id 7 and listings made after 5, 5, 6 and 7, one call takes both at 5, the next takes
// the 6, and the last waits for event 8.
void CEventHub::takeDue(std::vector<WakePtr>& due)
{
    // Listings are in the order made, so those an event has come for are at the front.
    while (due.size() < nWakeFanOut && !m_waiting.empty() &&
           m_waiting.front().after < m_nLastId) {
        m_waiting.front().wake->listed = false;
        due.push_back(std::move(m_waiting.front().wake));
        m_waiting.pop_front();
    }
}

void CEventHub::signal(const std::vector<WakePtr>& wakes)
{
    for (const WakePtr& w : wakes) w->signal();
}

void CEventHub::closeAll()
{
    std::vector<WakePtr> woken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bClosed) m_nClosedAt = m_nLastId;
        m_bClosed = true;
        // Takes every listing, beyond the fan-out limit: takeDue would leave a reader listed after
        // the newest id asleep, as no event has come for it.
        for (SListing& l : m_waiting) {
            l.wake->listed = false;
            woken.push_back(std::move(l.wake));
        }
        m_waiting.clear();
    }
    // Readers read up to the close, then end and leave through their destructor.
    signal(woken);
}

std::uint64_t CEventHub::lastId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nLastId;
}

std::size_t CEventHub::subscriberCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nSubscribers;
}

}  // namespace pdulinkd
