#include "ClusterJson.h"

#include <memory>

#include "CompactJson.h"

namespace pdulinkd {

namespace {
constexpr std::size_t kKiB = 1024;

// Building a reader costs more than most messages; each delivery thread keeps its own.
Json::CharReader& reader()
{
    thread_local std::unique_ptr<Json::CharReader> r = [] {
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        builder["collectComments"] = false;
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    return *r;
}

// Length of the UTF-8 sequence that starts at text[i], 0 when it is not a valid one.
std::size_t sequenceAt(std::string_view text, std::size_t i)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xbf;   // the range of the second byte
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        n = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        n = 3;
        if (b0 == 0xe0) lo = 0xa0;        // overlong
        if (b0 == 0xed) hi = 0x9f;        // surrogates
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        n = 4;
        if (b0 == 0xf0) lo = 0x90;        // overlong
        if (b0 == 0xf4) hi = 0x8f;        // past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - i < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf)) return 0;
    }
    return n;
}
}  // namespace

std::string CClusterJson::write(const Json::Value& value)
{
    return CCompactJson::write(value);
}

std::size_t CClusterJson::maxSize(EBusKind kind)
{
    switch (kind) {
    case EBusKind::command: return 1 * kKiB;
    case EBusKind::reply:
    case EBusKind::owner:
    case EBusKind::node: return 4 * kKiB;
    case EBusKind::audit: return 16 * kKiB;
    case EBusKind::event:
    case EBusKind::job:
    case EBusKind::idempotency: return 64 * kKiB;
    }
    return 0;
}

SBusRead<Json::Value> CClusterJson::read(EBusKind kind, std::string_view text)
{
    using R = SBusRead<Json::Value>;
    if (text.size() > maxSize(kind)) return R::refused(EBusReject::too_large);
    if (std::optional<EBusReject> refused = scan(text)) return R::refused(*refused);
    Json::Value value;
    // The scan bounds the depth and the size the rest; an exception is still a text
    // this node cannot read, never a reason to stop.
    try {
        std::string errors;
        if (!reader().parse(text.data(), text.data() + text.size(), &value, &errors))
            return R::refused(EBusReject::not_json);
    } catch (...) {
        return R::refused(EBusReject::not_json);
    }
    if (!value.isObject()) return R::refused(EBusReject::not_json);
    if (!utf8Throughout(value)) return R::refused(EBusReject::not_utf8);
    return R::of(std::move(value));
}

std::optional<EBusReject> CClusterJson::scan(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        // JSON escapes every control character in a string and has no comments; the reader
        // would take them raw, a comment inside an object, and a NUL for the end of the text.
        if ((static_cast<unsigned char>(c) < 0x20 && (inString || c == '\0')) ||
            (!inString && c == '/'))
            return EBusReject::not_json;
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return EBusReject::too_deep;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

bool CClusterJson::isUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = sequenceAt(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Recursion is bounded: read() calls this only on values within kMaxDepth.
bool CClusterJson::utf8Throughout(const Json::Value& value)
{
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        value.getString(&begin, &end);
        return isUtf8(std::string_view(begin, static_cast<std::size_t>(end - begin)));
    }
    if (value.isObject()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const char* end = nullptr;
            const char* name = it.memberName(&end);
            if (!isUtf8(std::string_view(name, static_cast<std::size_t>(end - name))) ||
                !utf8Throughout(*it))
                return false;
        }
        return true;
    }
    if (value.isArray()) {
        for (const Json::Value& item : value)
            if (!utf8Throughout(item)) return false;
    }
    return true;
}

}  // namespace pdulinkd
