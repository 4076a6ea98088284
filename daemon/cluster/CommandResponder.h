#ifndef PDULINKD_CLUSTER_COMMANDRESPONDER_H
#define PDULINKD_CLUSTER_COMMANDRESPONDER_H

#include <nats/nats.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace pdulinkd {

class CNatsLink;

// The connection answers go out on, shared by every reply still out; the responder closes it
// when it goes, so an answer that comes later (a device command finishing at shutdown) is
// dropped instead of reaching a destroyed connection.
class CReplyChannel {
public:
    explicit CReplyChannel(natsConnection* pConnection) : m_pConnection(pConnection) {}
    void Publish(const std::string& sSubject, const std::string& sBody);
    void Close();

private:
    std::mutex m_mutex;
    natsConnection* m_pConnection;
};

// Where the answer to one command from another node goes. Copyable and cheap; Send may be
// called from any thread, once.
class CCommandReply {
public:
    CCommandReply(std::shared_ptr<CReplyChannel> channel, std::string sSubject);
    void Send(const std::string& sBody) const;

private:
    std::shared_ptr<CReplyChannel> m_channel;
    std::string m_sSubject;
};

// Receives the commands other nodes send to a device this node holds. Runs on libnats's delivery
// threads, which every device shares: it must hand the command on (to the device's queue) and
// return, answering later through the reply.
class ICommandHandler {
public:
    virtual ~ICommandHandler() = default;
    virtual void OnCommand(const std::string& sDevice, const std::string& sBody,
                           CCommandReply reply) = 0;
};

// Subscribes pdu.cmd.<device> for each device while it is online on this node, so that a
// request from any node reaches the node that holds the device with no lookup on the way, and a
// request for a device nobody holds comes back at once as "no responders". Owned by the cluster
// object; the handler outlives it.
class CCommandResponder {
public:
    CCommandResponder(CNatsLink& link, ICommandHandler& handler);
    // Withdraws every subject and waits (bounded) until no handler call is still running.
    ~CCommandResponder();
    CCommandResponder(const CCommandResponder&) = delete;
    CCommandResponder& operator=(const CCommandResponder&) = delete;

    // The device logged in here: serve its subject. Serving it again changes nothing.
    void Serve(const std::string& sDevice);
    // The device went offline here or moved: withdraw its subject.
    void Withdraw(const std::string& sDevice);
    bool Serves(const std::string& sDevice) const;

    static std::string Subject(const std::string& sDevice);
    static constexpr const char* kQueue = "pdulinkd";

private:
    struct Binding;
    static void onMessage(natsConnection* nc, natsSubscription* sub, natsMsg* msg, void* closure);
    static void onComplete(void* closure);

    CNatsLink& m_link;
    ICommandHandler& m_handler;
    std::shared_ptr<CReplyChannel> m_channel;
    mutable std::mutex m_mutex;
    std::condition_variable m_cvDone;
    std::map<std::string, natsSubscription*> m_subscriptions;
    int m_nBindings = 0;   // bindings whose subscription has not completed yet
};

}  // namespace pdulinkd

#endif
