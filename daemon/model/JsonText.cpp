#include "JsonText.h"

#include <memory>

#include <json/reader.h>

#include "CompactJson.h"

namespace pdulinkd {

namespace {

// Building a reader costs more than most of the texts it reads; each thread keeps its own.
Json::CharReader& reader()
{
    thread_local std::unique_ptr<Json::CharReader> r = [] {
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        builder["rejectDupKeys"] = true;
        builder["failIfExtra"] = true;
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    return *r;
}

}  // namespace

std::string compactJson(const Json::Value& value)
{
    return CCompactJson::write(value);
}

std::optional<Json::Value> parseJson(const std::string& text, std::string& error)
{
    Json::Value value;
    if (!reader().parse(text.data(), text.data() + text.size(), &value, &error)) {
        while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
        return std::nullopt;
    }
    return value;
}

}  // namespace pdulinkd
