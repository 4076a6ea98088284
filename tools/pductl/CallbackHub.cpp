#include "CallbackHub.h"

#include "Console.h"
#include "JsonText.h"
#include "Render.h"
#include "ResultName.h"
#include "pdulink.h"

// Telemetry and warnings come only from registered devices, whose identifiers are never empty.
const char* const CCallbackHub::sEventKey = "";

CCallbackHub& CCallbackHub::Get()
{
    static CCallbackHub* hub = new CCallbackHub();
    return *hub;
}

void CCallbackHub::setRender(std::unique_ptr<const CRender> render)
{
    m_pRender = std::move(render);
}

std::string CCallbackHub::textOf(const char* text, int length)
{
    if (!text || length <= 0) return std::string();
    return std::string(text, static_cast<std::size_t>(length));
}

void CCallbackHub::onTelemetry(const char* id, const char* text, int length)
{
    CCallbackHub& hub = Get();
    std::string device = id ? id : "";
    // Reading the states calls back into the library from its own thread; it only copies what
    // the connection holds and sends nothing, so it cannot wait on this device.
    OutletStates states{};
    bool bStates = !switchReadFailed(pdu_get_switch(device.c_str(), states.data()));
    Json::Value doc = JsonText::parse(textOf(text, length));
    hub.deliver(device, hub.render().telemetry(device, doc, bStates ? &states : nullptr, true));
}

void CCallbackHub::onWarning(const char* id, const char* text, int length)
{
    CCallbackHub& hub = Get();
    std::string device = id ? id : "";
    hub.deliver(device, hub.render().warning(device, JsonText::parse(textOf(text, length))));
}

void CCallbackHub::onEvent(const char* id, const char* text, int length)
{
    CCallbackHub& hub = Get();
    std::string device = id ? id : "";
    hub.deliver(sEventKey, hub.render().event(device, JsonText::parse(textOf(text, length))));
}

void CCallbackHub::deliver(const std::string& key, const std::string& text)
{
    CConsole::Get().async(text);
    std::lock_guard<std::mutex> lock(m_mtx);
    ++m_mapCount[key];
    m_cv.notify_all();
}

int CCallbackHub::received(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    auto it = m_mapCount.find(key);
    return it == m_mapCount.end() ? 0 : it->second;
}

bool CCallbackHub::waitFor(const std::string& key, int target, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, timeout, [&] { return m_mapCount[key] >= target; });
}
