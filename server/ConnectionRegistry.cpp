#include "ConnectionRegistry.h"

#include "DeviceConnection.h"

void CConnectionRegistry::add(CDeviceConnection* connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_setRunning.insert(connection);
}

void CConnectionRegistry::remove(CDeviceConnection* connection)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_setRunning.erase(connection);
        if (!m_setRunning.empty()) return;
    }
    m_cvEmpty.notify_all();
}

void CConnectionRegistry::closeAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CDeviceConnection* connection : m_setRunning) connection->close();
}

bool CConnectionRegistry::waitEmpty(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cvEmpty.wait_for(lock, timeout, [this] { return m_setRunning.empty(); });
}

std::size_t CConnectionRegistry::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_setRunning.size();
}
