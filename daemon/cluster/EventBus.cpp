/*
 * Carries device events between the nodes of a site. Publish sends stored kinds to the outbox and
 * the rest straight to NATS, while one wildcard subscription brings in the whole site's events,
 * and deliver passes those of other nodes to the sink. The "Pdu-Node" header tells a node's own
 * events from the others.
 */
#include "EventBus.h"

#include "BusCodec.h"
#include "CallbackGuard.h"
#include "NatsError.h"
#include "NatsLink.h"
#include "SubjectToken.h"

namespace pdulinkd {

namespace {
// "pdu.<site>.<device>.<kind>": the device and kind tokens, false for anything else.
bool splitSubject(const std::string& sSubject, std::string& sDevice, std::string& sKind)
{
    // Splits from the right: "pdu.s1.d1.audit" has its last dots at 9 and 6, giving kind "audit"
    // and device token "d1". A dot at 0 is refused first, since nKind - 1 would wrap around and
    // search the whole string.
    std::string::size_type nKind = sSubject.rfind('.');
    if (nKind == std::string::npos || nKind == 0) return false;
    std::string::size_type nDevice = sSubject.rfind('.', nKind - 1);
    if (nDevice == std::string::npos) return false;
    sKind = sSubject.substr(nKind + 1);
    return CSubjectToken::Decode(sSubject.substr(nDevice + 1, nKind - nDevice - 1), sDevice);
}

std::string header(natsMsg* msg, const char* sName)
{
    const char* value = nullptr;
    return natsMsgHeader_Get(msg, sName, &value) == NATS_OK && value ? value : "";
}
}  // namespace

CEventBus::CEventBus(CNatsLink& link, const std::string& sSite, const std::string& sNode,
                     IRemoteEventSink& sink)
    : m_link(link), m_sSite(sSite), m_sNode(sNode), m_sink(sink),
      m_pOutbox(std::make_unique<CStreamOutbox>(link, sNode))
{
    // Subscribing comes after the members are set, because onMessage may run on a library thread
    // before the constructor returns.
    std::string sAll = "pdu." + CSubjectToken::Encode(sSite) + ".*.*";
    NatsCheck(natsConnection_Subscribe(&m_pSubscription, link.Connection(), sAll.c_str(),
                                       &CEventBus::onMessage, this),
              "subscribe to the site's events");
    m_end.Arm(m_pSubscription);
}

CEventBus::~CEventBus()
{
    // The subscription's closure is this object, so it is ended before the outbox and the other
    // members go.
    m_end.Close(m_pSubscription);
    m_pOutbox.reset();
}

// These kinds match the subjects CClusterStream::Ensure gives the stream; a kind added to one list
// needs adding to the other.
bool CEventBus::Stored(const std::string& sKind)
{
    return sKind == "presence" || sKind == "outlets" || sKind == "warning" || sKind == "audit";
}

std::string CEventBus::Subject(const std::string& sSite, const std::string& sDevice,
                               const std::string& sKind)
{
    return "pdu." + CSubjectToken::Encode(sSite) + "." + CSubjectToken::Encode(sDevice) + "." +
           sKind;
}

void CEventBus::Publish(const std::string& sDevice, const std::string& sKind,
                        const std::string& sBody)
{
    std::string sSubject = Subject(m_sSite, sDevice, sKind);
    if (Stored(sKind)) {
        m_pOutbox->Post(sSubject, sBody);
        return;
    }
    // Built as a message because the header has to travel with the body.
    natsMsg* msg = nullptr;
    NatsCheck(natsMsg_Create(&msg, sSubject.c_str(), nullptr, sBody.data(),
                             static_cast<int>(sBody.size())),
              "event message");
    natsMsgHeader_Set(msg, "Pdu-Node", m_sNode.c_str());
    // A lost link buffers it; a full buffer drops it: telemetry is superseded by the next one.
    natsConnection_PublishMsg(m_link.Connection(), msg);
    natsMsg_Destroy(msg);
}

void CEventBus::onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure)
{
    CCallbackGuard::run("event", [&] { static_cast<CEventBus*>(closure)->deliver(msg); });
    natsMsg_Destroy(msg);
}

// The sink reads the body (CBusCodec::readEvent); what names the event is checked here.
void CEventBus::deliver(natsMsg* msg)
{
    CClusterEvent event;
    event.m_sNode = header(msg, "Pdu-Node");
    // NATS also delivers a node's own messages to its subscription. They are dropped before the
    // checks below, so they never count as rejects.
    if (event.m_sNode == m_sNode) return;
    const char* sSubject = natsMsg_GetSubject(msg);
    if (!CBusCodec::validName(event.m_sNode) ||
        !splitSubject(sSubject, event.m_sDevice, event.m_sKind))
        return m_link.Rejects().note(EBusKind::event, EBusReject::bad_shape, sSubject);
    // Copied because onMessage destroys the message as soon as this returns.
    event.m_sBody.assign(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
    m_sink.OnRemoteEvent(event);
}

}  // namespace pdulinkd
