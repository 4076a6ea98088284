#include "OutletEvents.h"

#include <json/value.h>

#include "Guarded.h"
#include "JsonWriter.h"

std::atomic<pdu_callback_t> COutletEvents::m_pCallBack{nullptr};

void COutletEvents::SetCallBack(pdu_callback_t callback) { m_pCallBack = callback; }

// On the device's thread, which must survive whatever goes wrong while rendering.
void COutletEvents::Changed(const std::string& id, int nIo8, int nTotal, const char* reason)
{
    pdu_callback_t callback = m_pCallBack.load();
    if (!callback) return;
    guarded("OutletEvents", __func__, __LINE__, -5, -6, [&] {
        using Name = Json::StaticString;
        Json::Value json(Json::objectValue);
        json[Name("id")] = id;
        json[Name("io8")] = nIo8;
        json[Name("reason")] = reason;
        json[Name("total")] = nTotal;
        const std::string text = CJsonWriter::write(json);
        callback(id.c_str(), text.c_str(), static_cast<int>(text.size()));
        return 0;
    });
}
