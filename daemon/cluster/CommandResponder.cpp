#include "CommandResponder.h"

#include <chrono>

#include "CallbackGuard.h"
#include "NatsError.h"
#include "NatsLink.h"
#include "SubjectToken.h"

namespace pdulinkd {

// What one subscription's callbacks need; freed by onComplete once libnats is done with it.
struct CCommandResponder::Binding {
    CCommandResponder* m_pOwner;
    std::string m_sDevice;
};

void CReplyChannel::Publish(const std::string& sSubject, const std::string& sBody)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A requester that gave up or a broken link loses the answer; the requester reports that.
    if (m_pConnection)
        natsConnection_Publish(m_pConnection, sSubject.c_str(), sBody.data(),
                               static_cast<int>(sBody.size()));
}

void CReplyChannel::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pConnection = nullptr;
}

CCommandReply::CCommandReply(std::shared_ptr<CReplyChannel> channel, std::string sSubject)
    : m_channel(std::move(channel)), m_sSubject(std::move(sSubject))
{
}

void CCommandReply::Send(const std::string& sBody) const { m_channel->Publish(m_sSubject, sBody); }

CCommandResponder::CCommandResponder(CNatsLink& link, ICommandHandler& handler)
    : m_link(link), m_handler(handler),
      m_channel(std::make_shared<CReplyChannel>(link.Connection()))
{
}

CCommandResponder::~CCommandResponder()
{
    m_channel->Close();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto& [device, sub] : m_subscriptions) {
        natsSubscription_Unsubscribe(sub);
        natsSubscription_Destroy(sub);
    }
    m_subscriptions.clear();
    m_cvDone.wait_for(lock, std::chrono::seconds(5), [this] { return m_nBindings == 0; });
}

std::string CCommandResponder::Subject(const std::string& sDevice)
{
    return "pdu.cmd." + CSubjectToken::Encode(sDevice);
}

void CCommandResponder::Serve(const std::string& sDevice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_subscriptions.count(sDevice)) return;
    auto* binding = new Binding{this, sDevice};
    natsSubscription* sub = nullptr;
    // One queue group for every node: while a device moves, its old and new node both serve the
    // subject for a moment, and a command must reach one of them, never both.
    natsStatus s = natsConnection_QueueSubscribe(&sub, m_link.Connection(),
                                                 Subject(sDevice).c_str(), kQueue,
                                                 &CCommandResponder::onMessage, binding);
    if (s == NATS_OK) s = natsSubscription_SetOnCompleteCB(sub, &CCommandResponder::onComplete,
                                                          binding);
    if (s != NATS_OK) {
        // Only a closed connection fails here, and it delivers nothing more to the binding.
        natsSubscription_Unsubscribe(sub);
        natsSubscription_Destroy(sub);
        delete binding;
        throw CNatsError("subscribe to a device's commands", s);
    }
    ++m_nBindings;
    m_subscriptions[sDevice] = sub;
}

void CCommandResponder::Withdraw(const std::string& sDevice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_subscriptions.find(sDevice);
    if (it == m_subscriptions.end()) return;
    natsSubscription_Unsubscribe(it->second);
    natsSubscription_Destroy(it->second);
    m_subscriptions.erase(it);
}

bool CCommandResponder::Serves(const std::string& sDevice) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_subscriptions.count(sDevice) != 0;
}

void CCommandResponder::onMessage(natsConnection*, natsSubscription*, natsMsg* msg,
                                  void* closure)
{
    CCallbackGuard::run("command", [&] {
        auto* binding = static_cast<Binding*>(closure);
        const char* reply = natsMsg_GetReply(msg);
        CCommandResponder* owner = binding->m_pOwner;
        // A command nobody waits for is no command: its result could reach no one.
        if (!reply)
            return owner->m_link.Rejects().note(EBusKind::command, EBusReject::bad_shape,
                                                natsMsg_GetSubject(msg));
        std::string body(natsMsg_GetData(msg),
                         static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
        owner->m_handler.OnCommand(binding->m_sDevice, body,
                                   CCommandReply(owner->m_channel, reply));
    });
    natsMsg_Destroy(msg);
}

void CCommandResponder::onComplete(void* closure)
{
    CCallbackGuard::run("command subscription end", [closure] {
        auto* binding = static_cast<Binding*>(closure);
        CCommandResponder* owner = binding->m_pOwner;
        delete binding;
        std::lock_guard<std::mutex> lock(owner->m_mutex);
        --owner->m_nBindings;
        owner->m_cvDone.notify_all();
    });
}

}  // namespace pdulinkd
