#include "Warning.h"

#include "JsonText.h"

namespace pdulinkd {

namespace {

// The library's member for the frame's type text, and the word every type text starts with.
const char sTypeMember[] = "warnning_type";
const std::string sProtocolWord = "warnning ";

}  // namespace

SWarning SWarning::fromLibrary(const std::string& text, double time)
{
    SWarning w;
    w.time = time;
    std::string error;
    auto parsed = parseJson(text, error);
    if (parsed && parsed->isObject()) {
        const Json::Value& type = (*parsed)[sTypeMember];
        w.code = type.isString() ? type.asString() : std::string();
        // A device may name its type with an item of its own; that text is its code whole.
        if (w.code.compare(0, sProtocolWord.size(), sProtocolWord) == 0)
            w.code.erase(0, sProtocolWord.size());
        parsed->removeMember(sTypeMember);
        w.items = *parsed;
    }
    w.kind = kindOf(w.code);
    return w;
}

const char* SWarning::kindOf(const std::string& code)
{
    return code.empty() ? "unreadable" : "alarm";
}

Json::Value SWarning::toJson() const
{
    Json::Value v(Json::objectValue);
    v["time"] = time;
    v["kind"] = kind;
    v["code"] = code;
    v["items"] = items;
    return v;
}

}  // namespace pdulinkd
