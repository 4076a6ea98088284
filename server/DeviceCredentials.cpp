/*
 * Decides whether a device login carries the right user and password. Host calls and the
 * environment fill three sources of pairs, and check picks one of them for a login before it
 * compares anything. One mutex covers both sides, so a login sees a pair either wholly before or
 * wholly after a change.
 */
#include "DeviceCredentials.h"

#include <cstdlib>

void CDeviceCredentials::setExplicit(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_explicit = Pair{true, user, password};
}

void CDeviceCredentials::setForDevice(const std::string& id, const std::string* user,
                                      const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Once erased, the identifier is not locked out: check falls back to the shared pair for it.
    if (user)
        m_mapDevices[id] = Pair{true, *user, password};
    else
        m_mapDevices.erase(id);
}

void CDeviceCredentials::loadEnvironment()
{
    const char* user = std::getenv("PDULINK_DEVICE_USER");
    const char* password = std::getenv("PDULINK_DEVICE_PASSWORD");
    std::lock_guard<std::mutex> lock(m_mutex);
    // With either variable missing, an empty Pair replaces whatever an earlier call had read.
    m_environment = (user && password) ? Pair{true, user, password} : Pair{};
}

CDeviceCredentials::Verdict CDeviceCredentials::check(const std::string& id,
                                                      const std::string* user,
                                                      const std::string* password) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto own = m_mapDevices.find(id);
    // A mismatch never falls through to the next source: an identifier with its own pair is
    // refused when it sends the shared password.
    const Pair& pair = own != m_mapDevices.end() ? own->second
                       : m_explicit.bSet         ? m_explicit
                                                 : m_environment;
    if (!pair.bSet) return Verdict::Unconfigured;
    if (!user || !password) return Verdict::Refused;
    bool bUser = *user == pair.sUser;
    bool bPassword = equalConstantTime(*password, pair.sPassword);
    return bUser && bPassword ? Verdict::Accepted : Verdict::Refused;
}

// Touches every byte of the longer text whatever matches, so the time taken tells a device
// nothing about how much of a guessed password was right.
bool CDeviceCredentials::equalConstantTime(const std::string& a, const std::string& b)
{
    std::size_t n = a.size() > b.size() ? a.size() : b.size();
    // Unequal lengths must count by themselves, since "ab" and "ab" plus a zero byte would
    // otherwise match through the zero padding below.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    return diff == 0;
}
