#include "DeviceEvents.h"

#include <json/value.h>

#include "Guarded.h"
#include "JsonWriter.h"

std::atomic<pdu_callback_t> CDeviceEvents::m_pCallBack{nullptr};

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
    Emit("login_refused", id, ip, [&](Json::Value& event) { event["reason"] = reason; });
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
        callback(id.c_str(), text.c_str(), static_cast<int>(text.size()));
        return 0;
    });
}
