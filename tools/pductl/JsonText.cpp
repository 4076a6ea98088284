#include "JsonText.h"

#include <memory>

#include <json/reader.h>

#include "CompactJson.h"

namespace JsonText {

Json::Value parse(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        return Json::Value(text);
    return value;
}

std::string compact(const Json::Value& value)
{
    // The library prints readings with 16 significant digits (0.43 as 0.4300000000000000);
    // the shortest form that reads back the same is what the device sent, 0.43.
    return pdulinkd::CCompactJson::write(value);
}

}  // namespace JsonText
