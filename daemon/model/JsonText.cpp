#include "JsonText.h"

#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

namespace pdulinkd {

namespace {

// Building a reader or writer costs more than most of the texts it handles; each thread keeps
// its own.
Json::StreamWriter& writer()
{
    thread_local std::unique_ptr<Json::StreamWriter> w = [] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        builder["emitUTF8"] = true;
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    return *w;
}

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
    std::ostringstream out;
    writer().write(value, &out);
    return out.str();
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
