#ifndef PDULINK_TESTS_CLUSTER_NATSSERVER_H
#define PDULINK_TESTS_CLUSTER_NATSSERVER_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <json/json.h>

// One /usr/sbin/nats-server child of a test, in a process group of its own. The constructor
// returns once the server has written its ports file (it writes it when it listens on every
// port), so Bound() holds the ports it picked itself for -1; it throws if the server exits first
// or the window ends, and then no process is left. The destructor stops the group; a test ended
// by SIGINT or SIGTERM kills the groups of the servers it still runs before it ends.
//
// The test's thread only: nothing here is shared.
class CNatsServer {
public:
    struct Ports {
        int m_nClient = -1;    // -1: the server picks one
        int m_nCluster = -1;
        int m_nMonitor = -1;
    };

    // args follow the program name; they must include --ports_file_dir sPortsDir.
    CNatsServer(const std::vector<std::string>& args, const std::string& sPortsDir,
                std::chrono::milliseconds window);
    ~CNatsServer();
    CNatsServer(const CNatsServer&) = delete;
    CNatsServer& operator=(const CNatsServer&) = delete;

    const Ports& Bound() const { return m_ports; }
    bool Running() const;
    // The JSON of a monitoring endpoint ("/healthz"); false unless it answered 200 with JSON.
    bool Monitor(const std::string& sPath, Json::Value& out) const;
    // SIGTERM to the group, SIGKILL to whatever of it is left after a bounded wait; then the
    // server is reaped. Does nothing the second time.
    void Stop();

private:
    bool readPorts(const std::string& sPath);
    bool exited() const;

    pid_t m_pid = -1;
    bool m_bReaped = false;
    Ports m_ports;
};

#endif
