#include "JsonText.h"

#include <memory>

#include <json/reader.h>
#include <json/writer.h>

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
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    // The library prints readings with 16 significant digits; 17 would show 0.43 as
    // 0.42999999999999999.
    builder["precision"] = 16;
    return Json::writeString(builder, value);
}

}  // namespace JsonText
