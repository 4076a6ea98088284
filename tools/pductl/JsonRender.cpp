/*
 * Renders results, callbacks and failures as JSON, one record to a line. Apart from notice(), the
 * rendering methods start from record(), which sets the type and identifier, then add their own
 * fields and finish in line(). Nothing is kept between calls.
 */
#include "JsonRender.h"

#include "JsonText.h"
#include "ResultName.h"
#include "pdulink.h"

namespace {
Json::Value stateArray(const OutletStates& states)
{
    Json::Value array(Json::arrayValue);
    // States 1, 0 and -1 become true, false and null, so a negative state is not mistaken for off.
    for (int state : states) array.append(state < 0 ? Json::Value() : Json::Value(state == 1));
    return array;
}
}  // namespace

Json::Value CJsonRender::record(const std::string& type, const std::string& id)
{
    Json::Value record(Json::objectValue);
    record["type"] = type;
    // Records without a device, such as devices and error, have no id key at all instead of an
    // empty one.
    if (!id.empty()) record["id"] = id;
    return record;
}

std::string CJsonRender::line(const Json::Value& record)
{
    return JsonText::compact(record) + "\n";
}

std::string CJsonRender::devices(const Json::Value& list) const
{
    Json::Value out = record("devices", "");
    out["devices"] = list.isArray() ? list : Json::Value(Json::arrayValue);
    return line(out);
}

std::string CJsonRender::switched(const std::string& id, bool bOn,
                                  const std::vector<int>& outlets) const
{
    Json::Value out = record("switch", id);
    out["on"] = bOn;
    // Created up front so that the key is there as [] even when no outlet is given.
    out["outlets"] = Json::Value(Json::arrayValue);
    for (int n : outlets) out["outlets"].append(n);
    return line(out);
}

std::string CJsonRender::states(const std::string& id, const OutletStates& states,
                                int total) const
{
    Json::Value out = record("states", id);
    out["outlets"] = stateArray(states);
    out["total"] = total;
    return line(out);
}

std::string CJsonRender::telemetry(const std::string& id, const Json::Value& doc,
                                   const OutletStates* states, bool bCallback) const
{
    Json::Value out = record("telemetry", id);
    out["data"] = doc;
    out["report"] = bCallback;
    // A missing outlets key means no states were passed in, which differs from an array holding
    // nulls.
    if (states) out["outlets"] = stateArray(*states);
    return line(out);
}

std::string CJsonRender::warning(const std::string& id, const Json::Value& doc) const
{
    Json::Value out = record("warning", id);
    out["data"] = doc;
    return line(out);
}

std::string CJsonRender::event(const std::string& id, const Json::Value& doc) const
{
    Json::Value out = record("event", id);
    out["data"] = doc;
    return line(out);
}

std::string CJsonRender::notice(const std::string& type, const Json::Value& fields,
                                const std::string&) const
{
    Json::Value out = fields.isObject() ? fields : Json::Value(Json::objectValue);
    // Set after the copy, so it wins over a type among the fields. The sentence passed as the last
    // argument is not printed here.
    out["type"] = type;
    return line(out);
}

std::string CJsonRender::failure(const std::string& command, int code) const
{
    Json::Value out = record("error", "");
    out["command"] = command;
    out["code"] = code;
    // Only this overload writes code and name, which lets a reader tell a result code from a plain
    // message.
    out["name"] = resultName(code);
    out["message"] = pdu_strerror(code);
    return line(out);
}

std::string CJsonRender::failure(const std::string& command, const std::string& message) const
{
    Json::Value out = record("error", "");
    out["command"] = command;
    out["message"] = message;
    return line(out);
}
