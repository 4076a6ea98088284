/*
 * Renders an outlet change as JSON and passes it to the registered callback through CallHost.
 */
#include "OutletEvents.h"

#include <json/value.h>

#include "HostCallback.h"

std::atomic<pdu_callback_t> COutletEvents::m_pCallBack{nullptr};

void COutletEvents::SetCallBack(pdu_callback_t callback) { m_pCallBack = callback; }

void COutletEvents::Changed(const std::string& id, int nIo8, int nTotal, const char* reason)
{
    // Loaded once, so a callback replaced meanwhile may still get this event; with null the JSON
    // is never built.
    CallHost(m_pCallBack.load(), "OutletEvents", id, [&] {
        using Name = Json::StaticString;
        Json::Value json(Json::objectValue);
        json[Name("id")] = id;
        json[Name("io8")] = nIo8;
        json[Name("reason")] = reason;
        json[Name("total")] = nTotal;
        return json;
    });
}
