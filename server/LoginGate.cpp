/*
 * Moves connections from pre-login places to device slots under one mutex. admit makes a ticket,
 * claim passes it to the connection, and enterDevice either trades the place for a slot at once or
 * queues the login until leaveDevice lets grant hand one over. The place list, its index maps and
 * the queue refer to the same tickets, so release takes a place out of all of them together.
 */
#include "LoginGate.h"

#include <algorithm>

CLoginGate::CLoginGate(int nDeviceSlots, int nMaxPreLogin, int nMaxPreLoginPerSource,
                       std::function<void(int)> evict)
    : m_nDeviceSlots(nDeviceSlots), m_nMaxPreLogin(nMaxPreLogin),
      m_nMaxPerSource(nMaxPreLoginPerSource), m_evict(std::move(evict))
{
}

bool CLoginGate::admit(const std::string& source, int fd)
{
    int nEvict = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bClosed) return false;
        // A descriptor that was never claimed belonged to a connection that never ran.
        auto stale = m_mapUnclaimed.find(fd);
        // Descriptor numbers are reused, so the old entry would be overwritten below and its place
        // would stay counted for good.
        if (stale != m_mapUnclaimed.end()) release(m_mapTickets.at(stale->second));
        auto counted = m_mapSources.find(source);
        if (counted != m_mapSources.end() && counted->second >= m_nMaxPerSource) return false;
        // The total stays at its limit: with 262 of 262 places held, one goes and one comes. A
        // source at its own limit was turned away above, so it cannot push others out.
        if (static_cast<int>(m_places.size()) >= m_nMaxPreLogin) {
            nEvict = m_places.front().fd;
            release(m_places.begin());
        }
        const Ticket ticket = m_nNextTicket++;
        m_places.push_back({ticket, source, fd});
        // List iterators stay valid while other places come and go, so the map can keep them.
        m_mapTickets[ticket] = std::prev(m_places.end());
        m_mapUnclaimed[fd] = ticket;
        ++m_mapSources[source];
    }
    // Outside the lock: it shuts a socket down, which a connection thread may be reading.
    if (nEvict >= 0 && m_evict) m_evict(nEvict);
    return true;
}

CLoginGate::Ticket CLoginGate::claim(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapUnclaimed.find(fd);
    if (it == m_mapUnclaimed.end()) return 0;
    const Ticket ticket = it->second;
    m_mapUnclaimed.erase(it);
    return ticket;
}

void CLoginGate::release(Places::iterator place)
{
    auto unclaimed = m_mapUnclaimed.find(place->fd);
    // The tickets are compared so that another place's entry under the same descriptor number
    // stays.
    if (unclaimed != m_mapUnclaimed.end() && unclaimed->second == place->ticket)
        m_mapUnclaimed.erase(unclaimed);
    auto source = m_mapSources.find(place->source);
    if (source != m_mapSources.end() && --source->second <= 0) m_mapSources.erase(source);
    auto waiting = m_mapResume.find(place->ticket);
    if (waiting != m_mapResume.end()) {
        m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), place->ticket));
        waiting->second(false);
        m_mapResume.erase(waiting);
    }
    m_mapTickets.erase(place->ticket);
    m_places.erase(place);
}

void CLoginGate::leavePreLogin(Ticket ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapTickets.find(ticket);
    if (it != m_mapTickets.end()) release(it->second);
}

bool CLoginGate::enterDevice(Ticket ticket, Resume resume)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bClosed) {
        resume(false);
        return false;
    }
    // A free slot alone is not enough: a newcomer must not pass logins already in the queue.
    if (m_waiting.empty() && m_nDevices < m_nDeviceSlots) {
        ++m_nDevices;
        auto it = m_mapTickets.find(ticket);
        if (it != m_mapTickets.end()) release(it->second);
        return true;
    }
    m_waiting.push_back(ticket);
    m_mapResume[ticket] = std::move(resume);
    return false;
}

bool CLoginGate::leaveQueue(Ticket ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The entry in m_mapResume decides the race: grant, release and close remove it when they
    // resume a login, so a missing one means the outcome was already given.
    if (m_mapResume.erase(ticket) == 0) return false;
    m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), ticket));
    return true;
}

void CLoginGate::grant()
{
    while (!m_waiting.empty() && m_nDevices < m_nDeviceSlots) {
        const Ticket ticket = m_waiting.front();
        m_waiting.pop_front();
        // Out of the waiting map first: releasing the place must not end this login's wait.
        auto entry = m_mapResume.find(ticket);
        Resume resume = std::move(entry->second);
        m_mapResume.erase(entry);
        // The slot is counted before resume(true) runs, so the login already holds it and gives it
        // back through leaveDevice.
        ++m_nDevices;
        auto it = m_mapTickets.find(ticket);
        if (it != m_mapTickets.end()) release(it->second);
        resume(true);
    }
}

void CLoginGate::leaveDevice()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_nDevices;
    if (!m_bClosed) grant();
}

void CLoginGate::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Places and slots stay counted until their connections leave; from here on admit refuses and
    // enterDevice resumes with false.
    m_bClosed = true;
    for (auto& [ticket, resume] : m_mapResume) resume(false);
    m_mapResume.clear();
    m_waiting.clear();
}

int CLoginGate::preLogin()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_places.size());
}

int CLoginGate::devices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nDevices;
}

int CLoginGate::waiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_waiting.size());
}
