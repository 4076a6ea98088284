/*
 * Keeps a share of each running connection under its address, with one mutex for the map and a
 * condition variable signalled when a removal empties it.
 */
#include "ConnectionRegistry.h"

#include "DeviceConnection.h"

void CConnectionRegistry::add(std::shared_ptr<CDeviceConnection> connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const CDeviceConnection* key = connection.get();
    m_mapRunning.emplace(key, std::move(connection));
}

// The share taken out is dropped outside the lock: it may be the last one.
void CConnectionRegistry::remove(const CDeviceConnection* connection)
{
    std::shared_ptr<CDeviceConnection> share;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_mapRunning.find(connection);
        // A connection that is unknown or already removed changes nothing and wakes nobody.
        if (it == m_mapRunning.end()) return;
        share = std::move(it->second);
        m_mapRunning.erase(it);
        if (!m_mapRunning.empty()) return;
    }
    m_cvEmpty.notify_all();
}

void CConnectionRegistry::closeAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // close() leaves the end to a worker, whose remove() waits for this lock; ending the
    // connection right here would deadlock.
    for (auto& entry : m_mapRunning) entry.second->close();
}

bool CConnectionRegistry::waitEmpty(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cvEmpty.wait_for(lock, timeout, [this] { return m_mapRunning.empty(); });
}

std::size_t CConnectionRegistry::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mapRunning.size();
}
