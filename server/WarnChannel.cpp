/*
 * Splits a block of warning text into lines and turns each into a JSON object for the registered
 * callback. The parse result is only logged, so a line that fails does not hold up those after it.
 * The callback pointer is the only state kept between calls.
 */
#include "WarnChannel.h"

#include <vector>

#include <json/value.h>

#include "JsonWriter.h"
#include "LogGlobals.h"

namespace {
const char* const sSource = "DeviceConnection";
}

int CWarnChannel::SetWarCallBack(pdu_callback_t callback)
{
    m_pWarCallBack = callback;
    return 0;
}

void CWarnChannel::DealWithWarnning(std::string text, const std::string& id)
{
    std::vector<std::string> lines;
    CPubFun::splitstring(text, lines, "\n");
    for (std::string& line : lines) {
        FieldMap fields;
        std::string type;
        int nResult = CPubFun::ParseWarnning(line, fields, type);
        PDU_LOG(sSource, "ParseWarnning Result:%d,%s", nResult, type.c_str());
        ParseWarnningInfo(type, fields, id);
    }
}

int CWarnChannel::ParseWarnningInfo(const std::string& type, const FieldMap& fields,
                                    const std::string& id)
{
    // An item keyed "warnning_type" overrides the type text; every value stays a string.
    Json::Value warning(Json::objectValue);
    warning["warnning_type"] = type;
    for (const auto& [key, value] : fields) warning[std::string(key)] = std::string(value);
    const std::string json = CJsonWriter::write(warning);
    PDU_LOG(sSource, "%s", json.c_str());
    // Loaded once, so a registration from another thread cannot change the pointer between the
    // test and the call. The text passed belongs to the local string and is gone once this method
    // returns.
    if (pdu_callback_t callback = m_pWarCallBack.load())
        callback(id.c_str(), json.c_str(), static_cast<int>(json.size()));
    return 0;
}
