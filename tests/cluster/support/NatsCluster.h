#ifndef PDULINK_TESTS_CLUSTER_NATSCLUSTER_H
#define PDULINK_TESTS_CLUSTER_NATSCLUSTER_H

#include <memory>
#include <string>
#include <vector>

#include "SimProcess.h"

// A real three-server NATS cluster for one test: each /usr/sbin/nats-server with JetStream, its
// own store directory under a fresh temporary directory, routes to the other two, on free ports
// of 127.0.0.1. Servers are started as children and stopped by their pid (SIGTERM, SIGKILL after
// a bounded wait); the destructor stops every one still running and removes the directory.
class CNatsCluster {
public:
    explicit CNatsCluster(int nServers = 3);
    ~CNatsCluster();
    CNatsCluster(const CNatsCluster&) = delete;
    CNatsCluster& operator=(const CNatsCluster&) = delete;

    // "nats://127.0.0.1:PORT" of every server, or of server i.
    std::vector<std::string> Urls() const;
    std::string Url(int i) const;
    int Size() const { return static_cast<int>(m_servers.size()); }

    // Stops server i by its pid and starts it again on the same ports and store.
    void Stop(int i);
    void Start(int i);
    const std::string& Directory() const { return m_sDirectory; }

private:
    struct Server {
        int m_nClientPort = 0;
        int m_nRoutePort = 0;
        std::unique_ptr<CSimProcess> m_pProcess;
    };

    std::vector<std::string> arguments(int i) const;
    static void waitListening(CSimProcess& process, int nPort);

    std::string m_sDirectory;
    std::vector<Server> m_servers;
};

// A free TCP port on 127.0.0.1 (bound, read and released).
int FreePort();

#endif
