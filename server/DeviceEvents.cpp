#include "DeviceEvents.h"

#include <json/value.h>

#include "Guarded.h"
#include "Identity.h"
#include "LinkSettings.h"
#include "JsonWriter.h"

std::atomic<pdu_callback_t> CDeviceEvents::m_pCallBack{nullptr};
CEventBudget CDeviceEvents::m_refusals;

void CDeviceEvents::SetCallBack(pdu_callback_t callback) { m_pCallBack = callback; }

void CDeviceEvents::Online(const std::string& id, const std::string& ip,
                           const std::string& type, const std::string& device,
                           const std::string& user)
{
    Emit("online", id, ip, [&](Json::Value& event) {
        event["type"] = type;
        event["device"] = device;
        event["user"] = user;
    });
}

void CDeviceEvents::Offline(const std::string& id, const std::string& ip, const char* reason)
{
    Emit("offline", id, ip, [&](Json::Value& event) { event["reason"] = reason; });
}

void CDeviceEvents::LoginRefused(const std::string& id, const std::string& ip,
                                 const char* reason)
{
    if (!m_pCallBack.load()) return;
    const CLinkSettings settings = CLinkSettings::Get();
    std::uint64_t nSuppressed = 0;
    if (!m_refusals.take(CEventBudget::Clock::now(), settings.refusalEventsPerSecond,
                         settings.refusalEventBurst, nSuppressed))
        return;
    Emit("login_refused", id, ip, [&](Json::Value& event) {
        event["reason"] = reason;
        if (nSuppressed > 0) event["suppressed"] = static_cast<Json::UInt64>(nSuppressed);
    });
}

// Emitted from connection threads, some of them on their way out: nothing that goes wrong
// while rendering may end the thread, so the library's catch ladder takes it.
template <class Fill>
void CDeviceEvents::Emit(const char* event, const std::string& id, const std::string& ip,
                         Fill&& fill)
{
    pdu_callback_t callback = m_pCallBack.load();
    if (!callback) return;
    guarded("DeviceEvents", __func__, __LINE__, -5, -6, [&] {
        Json::Value json(Json::objectValue);
        json["event"] = event;
        json["id"] = id;
        json["ip"] = ip;
        fill(json);
        const std::string text = CJsonWriter::write(json);
        const std::string shownId = CIdentity::ToUtf8(id);
        callback(shownId.c_str(), text.c_str(), static_cast<int>(text.size()));
        return 0;
    });
}
