#ifndef PDULINK_SERVER_CONNECTIONREGISTRY_H
#define PDULINK_SERVER_CONNECTIONREGISTRY_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

class CDeviceConnection;

// Every connection being served, logged in or not, so that a stop reaches devices that only send
// heartbeats, or nothing, as well as those in the device map. It is the owner that keeps a
// connection alive between its accept and its end (the loop only watches it): a connection adds
// itself when it starts and removes itself last when it ends.
class CConnectionRegistry {
public:
    void add(std::shared_ptr<CDeviceConnection> connection);
    void remove(const CDeviceConnection* connection);
    // Closes every connection; each ends on a worker soon after.
    void closeAll();
    // Waits at most `timeout` for every connection to end; true when none is left.
    bool waitEmpty(std::chrono::milliseconds timeout);
    std::size_t size();

private:
    std::mutex m_mutex;
    std::condition_variable m_cvEmpty;
    std::map<const CDeviceConnection*, std::shared_ptr<CDeviceConnection>> m_mapRunning;
};

#endif
