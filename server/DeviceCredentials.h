#ifndef PDULINK_SERVER_DEVICECREDENTIALS_H
#define PDULINK_SERVER_DEVICECREDENTIALS_H

#include <mutex>
#include <string>

// The user and password that device logins must carry. The host sets them with
// pdu_set_device_credentials, which wins; otherwise the service reads PDULINK_DEVICE_USER and
// PDULINK_DEVICE_PASSWORD when it starts. With neither, every login is refused. Changes apply to
// the next login; the password is never logged.
class CDeviceCredentials {
public:
    enum class Verdict { Accepted, Refused, Unconfigured };

    void setExplicit(const std::string& user, const std::string& password);
    // Reads the environment; the pair counts only when both variables are set.
    void loadEnvironment();
    // Compares a login's user and password (null: the frame lacks the key); the password in
    // constant time.
    Verdict check(const std::string* user, const std::string* password) const;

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
};

#endif
