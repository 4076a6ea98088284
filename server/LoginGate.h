#ifndef PDULINK_SERVER_LOGINGATE_H
#define PDULINK_SERVER_LOGINGATE_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

// The places of one run of the service. A connection that has not logged in holds a pre-login
// place, bounded in all and per source address; one that logs in trades it for a device slot,
// of which there are as many as devices are served at a time. Connections that never log in
// can so fill only the pre-login places, never a logged-in device's slot, and one source can
// fill only its share of those. When they are all taken (a flood from many addresses), the
// oldest gives way to the newcomer: a device logs in within moments of connecting, so it is
// hardly ever the oldest, while a connection that idles towards its deadline is.
//
// One gate per run, shared by the listener's admission (acceptor thread) and that run's
// connections, so a place that an old run still holds while its connections wind down is never
// counted against the next run. Any thread.
class CLoginGate {
public:
    using Clock = std::chrono::steady_clock;
    using Ticket = std::uint64_t;  // 0: no place

    // evict: shuts down the connection on a descriptor, to take its place for a newer one. A
    // place's descriptor is open for as long as the place is held: its connection releases the
    // place before it closes the descriptor, and a run's gate admits nothing once it is closed.
    CLoginGate(int nDeviceSlots, int nMaxPreLogin, int nMaxPreLoginPerSource,
               std::function<void(int)> evict);

    // Acceptor thread, for a new connection on descriptor fd: false when its source's share is
    // full (close it at once). When all places are taken, the oldest holder is evicted and its
    // place goes to this one.
    bool admit(const std::string& source, int fd);
    // Connection thread, once the connection object exists: the ticket of its place, 0 when it
    // has none (it was evicted before it ran).
    Ticket claim(int fd);
    // Connection thread: a connection holding a pre-login place ends (nothing when its place
    // was taken from it meanwhile).
    void leavePreLogin(Ticket ticket);
    // Worker, for an accepted login: trades the pre-login place for a device slot when one is
    // free (true). Otherwise (false) the login joins the queue of logins waiting for a slot,
    // first come, first served, and keeps its pre-login place meanwhile, so the queue is bounded
    // by those places. `resume` is called once, on the thread that decides, with the gate's lock
    // held (it must only note the outcome and hand the work on): true when a slot came free
    // and is now the login's, false when the run stops or the place is taken from it.
    using Resume = std::function<void(bool)>;
    bool enterDevice(Ticket ticket, Resume resume);
    // Worker, for a waiting login whose deadline came or whose connection ends: true when it
    // was still waiting and has left the queue (resume will not be called); false when resume
    // was called already.
    bool leaveQueue(Ticket ticket);
    // Connection thread: a connection holding a device slot ends.
    void leaveDevice();
    // The run stops: every login waiting for a slot is resumed with false.
    void close();

    int preLogin();
    int devices();
    int waiting();

private:
    struct Place {
        Ticket ticket;
        std::string source;
        int fd;
    };
    using Places = std::list<Place>;

    // Frees a pre-login place, and ends its login's wait for a slot; the caller holds m_mutex.
    void release(Places::iterator place);
    // Hands free slots to the oldest waiting logins; the caller holds m_mutex.
    void grant();

    std::mutex m_mutex;
    const int m_nDeviceSlots;
    const int m_nMaxPreLogin;
    const int m_nMaxPerSource;
    const std::function<void(int)> m_evict;
    int m_nDevices = 0;
    bool m_bClosed = false;
    Ticket m_nNextTicket = 1;
    Places m_places;  // pre-login places, oldest first
    std::unordered_map<Ticket, Places::iterator> m_mapTickets;
    std::unordered_map<int, Ticket> m_mapUnclaimed;  // descriptor -> ticket, until claimed
    std::map<std::string, int> m_mapSources;         // pre-login places per source address
    std::deque<Ticket> m_waiting;                    // logins waiting for a slot, oldest first
    std::unordered_map<Ticket, Resume> m_mapResume;  // what each waiting login is resumed by
};

#endif
