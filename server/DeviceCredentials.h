#ifndef PDULINK_SERVER_DEVICECREDENTIALS_H
#define PDULINK_SERVER_DEVICECREDENTIALS_H

#include <map>
#include <mutex>
#include <string>

// The user and password that device logins must carry. The host sets them with
// pdu_set_device_credentials, which wins; otherwise the service reads PDULINK_DEVICE_USER and
// PDULINK_DEVICE_PASSWORD when it starts. With neither, every login is refused. An identifier
// may have a pair of its own (pdu_add_device_credentials): it then logs in with that pair only.
// Changes apply to the next login; no password is ever logged.
class CDeviceCredentials {
public:
    enum class Verdict { Accepted, Refused, Unconfigured };

    void setExplicit(const std::string& user, const std::string& password);
    // The pair of one identifier; a null user removes it.
    void setForDevice(const std::string& id, const std::string* user,
                      const std::string& password);
    // Reads the environment; the pair counts only when both variables are set.
    void loadEnvironment();
    // Compares a login's user and password (null: the frame lacks the key) with the pair of its
    // identifier, or the shared pair; the password in constant time.
    Verdict check(const std::string& id, const std::string* user,
                  const std::string* password) const;

private:
    struct Pair {
        bool bSet = false;
        std::string sUser;
        std::string sPassword;
    };

    static bool equalConstantTime(const std::string& a, const std::string& b);

    mutable std::mutex m_mutex;
    Pair m_explicit;
    Pair m_environment;
    std::map<std::string, Pair> m_mapDevices;
};

#endif
