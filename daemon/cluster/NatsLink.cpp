/*
 * Opens a libnats connection with a JetStream context on top of it, and takes both down in reverse
 * order. The constructor registers this object as the handlers' closure, connects, then makes the
 * context; a failed step throws CNatsError. From then on libnats calls the static handlers, which
 * raise atomic counters or set m_bClosed under its mutex. The destructor and the constructor's
 * JetStream failure path both use closeAndWait, which waits up to five seconds for that flag
 * before the connection is destroyed.
 */
#include "NatsLink.h"

#include <chrono>
#include <memory>

#include "CallbackGuard.h"
#include "NatsError.h"

namespace pdulinkd {

namespace {
// Subscriptions of every link in the process share these delivery threads.
constexpr int kDeliveryThreads = 4;
// How long a closing link waits for libnats's last handler call.
constexpr std::chrono::seconds kCloseWait{5};

struct OptionsDeleter {
    void operator()(natsOptions* p) const { natsOptions_Destroy(p); }
};
using OptionsPtr = std::unique_ptr<natsOptions, OptionsDeleter>;

OptionsPtr makeOptions(const CNatsLinkOptions& options, void* closure,
                       natsConnectionHandler onDisconnected, natsConnectionHandler onReconnected,
                       natsConnectionHandler onClosed)
{
    natsOptions* raw = nullptr;
    NatsCheck(natsOptions_Create(&raw), "NATS options");
    // Owned from here on, so a setter that fails below throws without leaking the options.
    OptionsPtr opts(raw);
    std::vector<const char*> servers;
    // These pointers borrow the strings of options.m_servers, which the caller keeps alive
    // throughout this call.
    for (const std::string& s : options.m_servers) servers.push_back(s.c_str());
    NatsCheck(natsOptions_SetServers(raw, servers.data(), static_cast<int>(servers.size())),
              "NATS server list");
    NatsCheck(natsOptions_SetName(raw, options.m_sName.c_str()), "NATS client name");
    NatsCheck(natsOptions_SetTimeout(raw, options.m_nConnectTimeoutMs), "NATS connect timeout");
    NatsCheck(natsOptions_SetAllowReconnect(raw, true), "NATS reconnect");
    // -1 removes the limit on attempts; with a finite one libnats would in the end give up and
    // close the connection for good.
    NatsCheck(natsOptions_SetMaxReconnect(raw, -1), "NATS reconnect attempts");
    NatsCheck(natsOptions_SetReconnectWait(raw, options.m_nReconnectWaitMs), "NATS reconnect wait");
    NatsCheck(natsOptions_SetPingInterval(raw, options.m_nPingIntervalMs), "NATS ping interval");
    NatsCheck(natsOptions_SetMaxPingsOut(raw, 2), "NATS pings out");
    NatsCheck(natsOptions_UseGlobalMessageDelivery(raw, true), "NATS delivery pool");
    // Each publish leaves at once instead of waiting for libnats's flusher thread: a command
    // and its reply cross NATS in about 0.3 ms on loopback instead of 1 ms. The node publishes
    // a few thousand messages a second at most, so the extra writes cost little.
    NatsCheck(natsOptions_SetSendAsap(raw, true), "NATS send at once");
    NatsCheck(natsOptions_SetDisconnectedCB(raw, onDisconnected, closure), "NATS callback");
    NatsCheck(natsOptions_SetReconnectedCB(raw, onReconnected, closure), "NATS callback");
    NatsCheck(natsOptions_SetClosedCB(raw, onClosed, closure), "NATS callback");
    return opts;
}
}  // namespace

CNatsLink::CNatsLink(const CNatsLinkOptions& options)
{
    if (options.m_servers.empty()) throw CNatsError("NATS server list", NATS_INVALID_ARG);
    NatsCheck(nats_SetMessageDeliveryPoolSize(kDeliveryThreads), "NATS delivery pool");
    OptionsPtr opts = makeOptions(options, this, &CNatsLink::onDisconnected,
                                  &CNatsLink::onReconnected, &CNatsLink::onClosed);
    NatsCheck(natsConnection_Connect(&m_pConnection, opts.get()), "NATS connect");
    jsOptions jsOpts;
    jsOptions_Init(&jsOpts);
    jsOpts.Wait = 2000;
    natsStatus s = natsConnection_JetStream(&m_pJetStream, m_pConnection, &jsOpts);
    if (s != NATS_OK) {
        // A constructor that throws gets no destructor call, so the open connection is ended here,
        // and the wait keeps this object in place for the closed handler.
        closeAndWait();
        natsConnection_Destroy(m_pConnection);
        throw CNatsError("JetStream context", s);
    }
}

CNatsLink::~CNatsLink()
{
    // The context was made from the connection, so it goes first.
    jsCtx_Destroy(m_pJetStream);
    closeAndWait();
    natsConnection_Destroy(m_pConnection);
}

void CNatsLink::closeAndWait()
{
    natsConnection_Close(m_pConnection);
    std::unique_lock<std::mutex> lock(m_mtxClosed);
    // The predicate also covers a handler that ran before this wait began: m_bClosed is already
    // true then, and the wait returns at once.
    m_cvClosed.wait_for(lock, kCloseWait, [this] { return m_bClosed; });
}

bool CNatsLink::Connected() const
{
    return natsConnection_Status(m_pConnection) == NATS_CONN_STATUS_CONNECTED;
}

void CNatsLink::onDisconnected(natsConnection*, void* closure)
{
    CCallbackGuard::run("link lost",
                        [closure] { static_cast<CNatsLink*>(closure)->m_nDisconnects++; });
}

void CNatsLink::onReconnected(natsConnection*, void* closure)
{
    CCallbackGuard::run("link back",
                        [closure] { static_cast<CNatsLink*>(closure)->m_nReconnects++; });
}

void CNatsLink::onClosed(natsConnection*, void* closure)
{
    CCallbackGuard::run("link closed", [closure] {
        auto* link = static_cast<CNatsLink*>(closure);
        // Notifying with the mutex held keeps the waiting thread from going on to destroy the
        // condition variable while notify_all still uses it.
        std::lock_guard<std::mutex> lock(link->m_mtxClosed);
        link->m_bClosed = true;
        link->m_cvClosed.notify_all();
    });
}

}  // namespace pdulinkd
