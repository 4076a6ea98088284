#ifndef PDULINK_SERVER_CONNECTIONREGISTRY_H
#define PDULINK_SERVER_CONNECTIONREGISTRY_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>

class CDeviceConnection;

// Every connection whose receive loop is running, logged in or not, so that a stop reaches
// devices that only send heartbeats, or nothing, as well as those in the device map. A connection
// adds itself when its loop starts and removes itself before the loop returns, so a pointer in
// the set always refers to a living connection while the registry's lock is held.
class CConnectionRegistry {
public:
    void add(CDeviceConnection* connection);
    void remove(CDeviceConnection* connection);
    // Shuts every running connection down; their loops end at once.
    void closeAll();
    // Waits at most `timeout` for every loop to end; true when none is left.
    bool waitEmpty(std::chrono::milliseconds timeout);
    std::size_t size();

private:
    std::mutex m_mutex;
    std::condition_variable m_cvEmpty;
    std::set<CDeviceConnection*> m_setRunning;
};

#endif
