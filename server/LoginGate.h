#ifndef PDULINK_SERVER_LOGINGATE_H
#define PDULINK_SERVER_LOGINGATE_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

// The places of one run of the service. A connection that has not logged in holds a pre-login
// place, bounded in all and per source address; one that logs in trades it for a device slot,
// of which there are as many as devices are served at a time. Connections that never log in
// can so fill only the pre-login places, never a logged-in device's slot, and one source can
// fill only its share of those.
//
// One gate per run, shared by the listener's admission (acceptor thread) and that run's
// connections, so a place that an old run still holds while its connections wind down is never
// counted against the next run.
class CLoginGate {
public:
    using Clock = std::chrono::steady_clock;

    CLoginGate(int nDeviceSlots, int nMaxPreLogin, int nMaxPreLoginPerSource);

    // Acceptor thread, for a new connection: false when the bounds are full (close it at once).
    bool admit(const std::string& source);
    // Connection thread: a connection holding a pre-login place ends.
    void leavePreLogin(const std::string& source);
    // Connection thread, for an accepted login: trades the pre-login place for a device slot,
    // waiting until `deadline` while all are taken. False when none came free (or the gate was
    // closed); the connection then keeps its pre-login place.
    bool enterDevice(const std::string& source, Clock::time_point deadline);
    // Connection thread: a connection holding a device slot ends.
    void leaveDevice();
    // The run stops: every wait for a slot gives up.
    void close();

    int preLogin();
    int devices();

private:
    std::mutex m_mutex;
    std::condition_variable m_cvSlot;
    const int m_nDeviceSlots;
    const int m_nMaxPreLogin;
    const int m_nMaxPerSource;
    int m_nPreLogin = 0;
    int m_nDevices = 0;
    bool m_bClosed = false;
    std::map<std::string, int> m_mapSources;  // pre-login places per source address
};

#endif
