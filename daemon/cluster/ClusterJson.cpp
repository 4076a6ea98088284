#include "ClusterJson.h"

#include <memory>

#include "CompactJson.h"

namespace pdulinkd {

std::string CClusterJson::Write(const Json::Value& value)
{
    return CCompactJson::write(value);
}

bool CClusterJson::Parse(const std::string& sText, Json::Value& value)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string sErrors;
    if (!reader->parse(sText.data(), sText.data() + sText.size(), &parsed, &sErrors)) return false;
    if (!parsed.isObject()) return false;
    value = std::move(parsed);
    return true;
}

}  // namespace pdulinkd
