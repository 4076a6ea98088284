#ifndef PDULINKD_CLUSTER_NATSLINK_H
#define PDULINKD_CLUSTER_NATSLINK_H

#include <nats/nats.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "BusRejects.h"

namespace pdulinkd {

struct CNatsLinkOptions {
    std::vector<std::string> m_servers;   // "nats://127.0.0.1:4222", ...
    std::string m_sName;                  // the node's name, shown by the server
    int m_nConnectTimeoutMs = 2000;
    int m_nReconnectWaitMs = 250;
    int m_nPingIntervalMs = 1000;         // a silent server is dropped after two missed pings
};

// One node's connection to the NATS cluster and its JetStream context. The connection reconnects
// to any server of the list for as long as the link lives; what is published meanwhile waits in
// libnats's reconnect buffer. The link is owned by the cluster object and outlives every
// subscription, watcher and publisher made on it: they are stopped before it is destroyed.
//
// Subscriptions share libnats's global delivery pool, so a node serving 20,000 device subjects
// does not run 20,000 delivery threads; handlers on them therefore only hand work on.
//
// Everything that reads what comes in over the link counts what it drops in Rejects(), so one
// node's count covers its every subscription, watch and read.
class CNatsLink {
public:
    // Connects to the first server of the list that answers; throws CNatsError when none does.
    explicit CNatsLink(const CNatsLinkOptions& options);
    ~CNatsLink();
    CNatsLink(const CNatsLink&) = delete;
    CNatsLink& operator=(const CNatsLink&) = delete;

    natsConnection* Connection() const { return m_pConnection; }
    jsCtx* JetStream() const { return m_pJetStream; }
    bool Connected() const;
    std::uint64_t Reconnects() const { return m_nReconnects.load(); }
    std::uint64_t Disconnects() const { return m_nDisconnects.load(); }
    CBusRejects& Rejects() { return m_rejects; }
    const CBusRejects& Rejects() const { return m_rejects; }

private:
    static void onDisconnected(natsConnection* nc, void* closure);
    static void onReconnected(natsConnection* nc, void* closure);
    static void onClosed(natsConnection* nc, void* closure);
    // Closes the connection and waits (bounded) for libnats's last handler call on it.
    void closeAndWait();

    natsConnection* m_pConnection = nullptr;
    jsCtx* m_pJetStream = nullptr;
    std::atomic<std::uint64_t> m_nReconnects{0};
    std::atomic<std::uint64_t> m_nDisconnects{0};
    CBusRejects m_rejects;
    // libnats calls the handlers above on its own thread, after natsConnection_Close has
    // returned; this link is their closure, so it lives until the closed handler, the last of
    // them, has run.
    std::mutex m_mtxClosed;
    std::condition_variable m_cvClosed;
    bool m_bClosed = false;
};

}  // namespace pdulinkd

#endif
