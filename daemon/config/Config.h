#ifndef PDULINKD_CONFIG_H
#define PDULINKD_CONFIG_H

#include <array>
#include <string>
#include <vector>

#include "../model/Role.h"

namespace pdulinkd {

struct SListenAddress {
    std::string host;
    int port = 0;
};

// A token as the config keeps it: only the SHA-256 of the secret.
struct STokenEntry {
    std::string name;
    ERole role = ERole::viewer;
    std::array<unsigned char, 32> hash{};
};

struct SOutletEntry {
    std::string device;
    int outlet = 0;
    std::string name;
    bool protect = false;
};

// The password is read from its file at load and handed to the library only.
struct SDeviceCredential {
    std::string id;
    std::string user;
    std::string password;
};

struct SClusterConfig {
    bool present = false;
    std::vector<std::string> nats;
    std::string node;
    std::string site;
};

// Where this node keeps what must outlive the process (daemon/store/). pathSet tells an
// explicit `[state] path` from the default, which is used only where its directory exists;
// an explicit "" keeps the state in memory only.
struct SStateConfig {
    std::string path = "/var/lib/pdulink/pdulinkd.db";
    bool pathSet = false;
    double auditDays = 400;
    double historyHours = 24;
    double resumeGraceS = 300;
};

// Everything the config file says, checked. Times are seconds, sizes counts.
struct SConfig {
    std::string path;
    int devicePort = 4601;
    std::string deviceUser;
    std::string devicePassword;
    bool deviceCredentials = false;
    int maxConnections = 1024;
    std::vector<SListenAddress> listen;
    std::string tlsCert;
    std::string tlsKey;
    bool metricsPublic = false;
    std::string webRoot;
    int maxStreamsPerToken = 32;
    int maxStreamsPerSource = 64;
    std::string chartJs;
    double telemetryIntervalS = 15;
    std::vector<STokenEntry> tokens;
    std::vector<SOutletEntry> outlets;
    std::vector<SDeviceCredential> deviceCredentialList;
    SClusterConfig cluster;
    SStateConfig state;

    bool tls() const { return !tlsCert.empty() && !tlsKey.empty(); }
};

// One fault in the file: the key it concerns ("http.listen", "tokens[2].sha256"), the line
// (0 when the file could not be read or parsed that far) and what is wrong.
struct SConfigError {
    std::string key;
    int line = 0;
    std::string message;
};

}  // namespace pdulinkd

#endif
