#ifndef PDULINK_TESTS_CLUSTER_NATSCLUSTER_H
#define PDULINK_TESTS_CLUSTER_NATSCLUSTER_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "NatsServer.h"

// A real three-server NATS cluster for one test: each nats-server with JetStream, its own store
// directory under a fresh temporary directory, on ports of 127.0.0.1 it picks itself and names
// in its ports file. The first server routes to nothing yet (JetStream wants a route named, so it
// names port 0, which refuses at once); each later one routes to those already up, so every pair
// has a route from its later member.
//
// The constructor returns once the routes form a full mesh and every server's JetStream is in
// contact with its meta leader; it throws otherwise, and then every server it started is
// stopped. The destructor stops every one still running and removes the directory.
class CNatsCluster {
public:
    static constexpr int kServers = 3;
    static constexpr std::chrono::milliseconds kStartWindow{20000};
    // A port a stopped server gave up can be taken meanwhile as the local end of a connection;
    // closed, that connection holds it in TIME_WAIT for 60 s, and no listener can bind it.
    static constexpr std::chrono::milliseconds kRestartWindow{70000};

    CNatsCluster();
    ~CNatsCluster();
    CNatsCluster(const CNatsCluster&) = delete;
    CNatsCluster& operator=(const CNatsCluster&) = delete;

    // "nats://127.0.0.1:PORT" of every server, or of server i.
    std::vector<std::string> Urls() const;
    std::string Url(int i) const;
    int Size() const { return kServers; }

    // Stops server i by its process group; Start(i) starts it again on the client and route
    // ports and the store it had, routed to the others, and returns once it is back in the mesh.
    // A port of its own that another socket took meanwhile is tried again until kRestartWindow.
    void Stop(int i);
    void Start(int i);
    const std::string& Directory() const { return m_sDirectory; }

private:
    std::vector<std::string> arguments(int i, const CNatsServer::Ports& own) const;
    void launch(int i);
    void waitJoined(int i) const;
    std::string logPath(int i) const;

    std::string m_sDirectory;
    std::vector<CNatsServer::Ports> m_ports;   // -1 until server i first ran
    std::vector<std::unique_ptr<CNatsServer>> m_servers;
};

#endif
