#include "LoginGate.h"

CLoginGate::CLoginGate(int nDeviceSlots, int nMaxPreLogin, int nMaxPreLoginPerSource)
    : m_nDeviceSlots(nDeviceSlots), m_nMaxPreLogin(nMaxPreLogin),
      m_nMaxPerSource(nMaxPreLoginPerSource)
{
}

bool CLoginGate::admit(const std::string& source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bClosed || m_nPreLogin >= m_nMaxPreLogin) return false;
    int& nSource = m_mapSources[source];
    if (nSource >= m_nMaxPerSource) return false;
    ++nSource;
    ++m_nPreLogin;
    return true;
}

void CLoginGate::leavePreLogin(const std::string& source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_nPreLogin;
    auto it = m_mapSources.find(source);
    if (it != m_mapSources.end() && --it->second <= 0) m_mapSources.erase(it);
}

bool CLoginGate::enterDevice(const std::string& source, Clock::time_point deadline)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cvSlot.wait_until(lock, deadline,
                                 [this] { return m_bClosed || m_nDevices < m_nDeviceSlots; }) ||
            m_bClosed)
            return false;
        ++m_nDevices;
    }
    leavePreLogin(source);
    return true;
}

void CLoginGate::leaveDevice()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_nDevices;
    }
    m_cvSlot.notify_one();
}

void CLoginGate::close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bClosed = true;
    }
    m_cvSlot.notify_all();
}

int CLoginGate::preLogin()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPreLogin;
}

int CLoginGate::devices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nDevices;
}
