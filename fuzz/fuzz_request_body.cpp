// What a client may send as a request body: the strict JSON reader, the body guard and the
// power request's checks, each held to its promise on any bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "../daemon/http/PowerHandler.h"
#include "../daemon/http/RequestGuard.h"
#include "Identity.h"
#include "JsonText.h"

namespace {
void require(bool condition)
{
    if (!condition) std::abort();
}

int depthOf(const Json::Value& value)
{
    if (!value.isObject() && !value.isArray()) return 0;
    int deepest = 0;
    for (const Json::Value& item : value) deepest = std::max(deepest, depthOf(item));
    return deepest + 1;
}

// Names too: an answer that echoes one ("unknown member ...") stays valid UTF-8.
bool utf8Strings(const Json::Value& value)
{
    if (value.isString()) return CIdentity::IsUtf8(value.asString());
    if (value.isObject())
        for (const std::string& name : value.getMemberNames())
            if (!CIdentity::IsUtf8(name)) return false;
    for (const Json::Value& item : value)
        if (!utf8Strings(item)) return false;
    return true;
}

void requireRead(const std::string& text, std::optional<Json::Value>& value)
{
    std::string error;
    value = pdulinkd::parseJson(text, error);
    require(value.has_value() == error.empty());
    require(CIdentity::IsUtf8(error) && error.find('\n') == std::string::npos);
    // What passes the strict grammar, jsoncpp refuses only for a repeated name or a number
    // no double holds; its errors are the ones that start with "Line".
    if (error.rfind("Line ", 0) == 0)
        require(error.find("Duplicate key") != std::string::npos ||
                error.find("is not a number") != std::string::npos);
    if (!value) return;
    require(value->isObject() || value->isArray());
    require(depthOf(*value) <= pdulinkd::nMaxJsonDepth);
    require(utf8Strings(*value));
    auto again = pdulinkd::parseJson(pdulinkd::compactJson(*value), error);
    require(again && *again == *value);
}

void requirePower(const std::string& text, const std::optional<Json::Value>& value, bool bulk)
{
    pdulinkd::SModelError refusal;
    auto body = pdulinkd::CRequestGuard::jsonObject(text, pdulinkd::CPowerHandler::members(bulk),
                                                    refusal);
    require(body.has_value() == refusal.ok());
    if (!body) {
        require(refusal.code == "bad_request" || refusal.code == "too_large");
        require(CIdentity::IsUtf8(refusal.message));
        return;
    }
    require(value && body->isObject());
    auto power = pdulinkd::CPowerHandler::read(*body, bulk, refusal);
    require(power.has_value() == refusal.ok());
    if (!power) {
        require(refusal.code == "bad_request");
        return;
    }
    require(power->state == "on" || power->state == "off" || power->state == "cycle");
    require(power->delayS >= 0 && power->delayS <= 86400);
    require(power->cycleDelayS >= 0 && power->cycleDelayS <= 86400);
    require(bulk ? power->mask >= 1 && power->mask <= 0xff : power->mask == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<Json::Value> value;
    requireRead(text, value);
    requirePower(text, value, false);
    requirePower(text, value, true);
    return 0;
}
