// splitstring on arbitrary text and delimiter sets: the input's bytes up to the first NUL are the
// delimiters (none at all: a null set), the rest is the text. The pieces are never empty, never
// hold a delimiter, and are the text's bytes in order once the delimiters are taken out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PubFun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(bytes, '\0', size);
    std::vector<std::string> pieces{"stale"};
    if (!nul) {
        if (CPubFun::splitstring(std::string(bytes, size), pieces, nullptr) != 0) std::abort();
        if (!pieces.empty()) std::abort();
        return 0;
    }
    std::string delimiters(bytes, static_cast<const char*>(nul));
    std::string text(static_cast<const char*>(nul) + 1, bytes + size);
    int n = CPubFun::splitstring(text, pieces, delimiters.c_str());
    if (n < 0 || static_cast<std::size_t>(n) != pieces.size()) std::abort();

    // strtok_r stops at a NUL in the text: only the text before it is cut.
    std::string cut = text.substr(0, text.find('\0')), kept, joined;
    for (char c : cut)
        if (delimiters.find(c) == std::string::npos || delimiters.empty()) kept += c;
    for (const std::string& piece : pieces) {
        if (piece.empty() || (!delimiters.empty() &&
                              piece.find_first_of(delimiters) != std::string::npos))
            std::abort();
        joined += piece;
    }
    if (joined != kept) std::abort();
    return 0;
}
