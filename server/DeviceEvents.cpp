/*
 * Builds the host's device events as JSON and passes them to the registered callback. Each public
 * event method gives Emit a lambda that fills in its own fields, and Emit adds the common ones and
 * leaves the call to CallHost. Refused logins go through a shared budget first.
 */
#include "DeviceEvents.h"

#include <json/value.h>

#include "HostCallback.h"
#include "LinkSettings.h"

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
    // Returning before the budget is asked means that refusals with no callback registered neither
    // use up tokens nor count as suppressed.
    if (!m_pCallBack.load()) return;
    const CLinkSettings settings = CLinkSettings::Get();
    std::uint64_t nSuppressed = 0;
    if (!m_refusals.take(CEventBudget::Clock::now(), settings.refusalEventsPerSecond,
                         settings.refusalEventBurst, nSuppressed))
        return;
    Emit("login_refused", id, ip, [&](Json::Value& event) {
        event["reason"] = reason;
        // After three refusals held back, the next that passes carries "suppressed":3; with none
        // held back the key is absent.
        if (nSuppressed > 0) event["suppressed"] = static_cast<Json::UInt64>(nSuppressed);
    });
}

template <class Fill>
void CDeviceEvents::Emit(const char* event, const std::string& id, const std::string& ip,
                         Fill&& fill)
{
    // The builder captures this call's arguments by reference, so it is valid only until Emit
    // returns.
    CallHost(m_pCallBack.load(), "DeviceEvents", id, [&] {
        Json::Value json(Json::objectValue);
        json["event"] = event;
        json["id"] = id;
        json["ip"] = ip;
        fill(json);
        return json;
    });
}
