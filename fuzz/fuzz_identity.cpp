// What a device may send as text that reaches a host or a log: the identifier check, the UTF-8
// repair of every JSON string and the password mask, each held to its promise on any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Identity.h"
#include "PubFun.h"

namespace {
void require(bool condition)
{
    if (!condition) std::abort();
}

// After every "password=" of a masked text comes the end, a line feed or the check mark.
void requireMasked(const std::string& shown)
{
    static const std::string sMark = "password=";
    for (auto at = shown.find(sMark); at != std::string::npos; at = shown.find(sMark, at + 1)) {
        const auto rest = at + sMark.size();
        require(rest == shown.size() || shown[rest] == '\n' ||
                shown.compare(rest, 7, " check=") == 0);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string repaired = CIdentity::ToUtf8(text);
    require(CIdentity::IsUtf8(repaired));
    require(!CIdentity::IsUtf8(text) || repaired == text);
    if (CIdentity::CheckId(text) == PDU_OK) {
        require(CIdentity::IsUtf8(text));
        require(!text.empty() && text.size() <= CIdentity::nMaxIdBytes);
        require(CIdentity::Printable(text) == text);
    }
    requireMasked(CPubFun::HidePassword(text));
    return 0;
}
