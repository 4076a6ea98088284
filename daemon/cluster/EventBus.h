#ifndef PDULINKD_CLUSTER_EVENTBUS_H
#define PDULINKD_CLUSTER_EVENTBUS_H

#include <nats/nats.h>

#include <memory>
#include <string>

#include "StreamOutbox.h"
#include "SubscriptionEnd.h"

namespace pdulinkd {

class CNatsLink;

// One event as it travels between nodes: which node published it, for which device, its kind
// ("presence", "outlets", "telemetry", "warning", "job", "audit") and its JSON text.
struct CClusterEvent {
    std::string m_sNode;
    std::string m_sDevice;
    std::string m_sKind;
    std::string m_sBody;
};

// Takes the events other nodes publish: from a valid node name, on a subject that names a
// device, the body as it came (the sink reads it with CBusCodec::readEvent and counts what it
// drops). Runs on libnats's delivery threads: hand on and return.
class IRemoteEventSink {
public:
    virtual ~IRemoteEventSink() = default;
    virtual void OnRemoteEvent(const CClusterEvent& event) = 0;
};

// The site's events on pdu.<site>.<device>.<kind>. The holding node publishes; every node
// subscribes to the whole site and passes on what other nodes published (a node's own events
// reach its subscribers directly, not through NATS). Presence, outlets, warnings and the audit
// go through the stream outbox, so they are stored and survive a lost link; telemetry is plain
// publish, since the next report replaces it anyway. Owned by the cluster object.
class CEventBus {
public:
    CEventBus(CNatsLink& link, const std::string& sSite, const std::string& sNode,
              IRemoteEventSink& sink);
    ~CEventBus();
    CEventBus(const CEventBus&) = delete;
    CEventBus& operator=(const CEventBus&) = delete;

    void Publish(const std::string& sDevice, const std::string& sKind, const std::string& sBody);
    CStreamOutbox& Outbox() { return *m_pOutbox; }

    static bool Stored(const std::string& sKind);
    static std::string Subject(const std::string& sSite, const std::string& sDevice,
                               const std::string& sKind);

private:
    static void onMessage(natsConnection* nc, natsSubscription* sub, natsMsg* msg, void* closure);
    void deliver(natsMsg* msg);

    CNatsLink& m_link;
    std::string m_sSite;
    std::string m_sNode;
    IRemoteEventSink& m_sink;
    std::unique_ptr<CStreamOutbox> m_pOutbox;
    natsSubscription* m_pSubscription = nullptr;
    CSubscriptionEnd m_end;
};

}  // namespace pdulinkd

#endif
