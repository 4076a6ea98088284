#ifndef PDULINK_BENCH_DAEMONUNDERTEST_H
#define PDULINK_BENCH_DAEMONUNDERTEST_H

#include <memory>
#include <string>
#include <vector>

#include "Spawned.h"

// pdulinkd as the daemon benchmark runs it: its own config in a temporary directory, a device
// port and an HTTP port on 127.0.0.1 that it bound itself (port 0) and read back from its
// ready file, one admin token, devices logging in as ops / secret from pdusim processes.
// Serving once the constructor returns, which throws when pdulinkd does not get there.
// Everything it started is stopped by pid when it goes away.
class CDaemonUnderTest {
public:
    // statePath is [state] path: "" keeps the state in memory only, a relative name is in the
    // daemon's temporary directory.
    CDaemonUnderTest(int maxConnections, double telemetryIntervalS,
                     const std::string& statePath = "");
    ~CDaemonUnderTest();

    // pdusim processes of at most 5,000 devices each, ids <prefix>-0001 ...
    void addDevices(int count, const std::string& prefix);
    // Waits until `count` devices are connected; false after timeoutS.
    bool awaitConnected(int count, double timeoutS) const;
    int connected() const;

    int httpPort() const { return m_nHttpPort; }
    int devicePort() const { return m_nDevicePort; }
    const std::string& token() const { return m_sToken; }
    long rssKiB() const { return m_daemon->rssKiB(); }
    pid_t pid() const { return m_daemon->pid(); }
    // From starting the process to its first /readyz 200; negative when it never answered.
    double readySeconds() const { return m_dReadyS; }

private:
    void removeDir() const;

    std::string m_sDir;
    int m_nDevicePort = 0;
    int m_nHttpPort = 0;
    std::string m_sToken;
    double m_dReadyS = -1;
    std::unique_ptr<CSpawned> m_daemon;
    std::vector<std::unique_ptr<CSpawned>> m_sims;
};

#endif
