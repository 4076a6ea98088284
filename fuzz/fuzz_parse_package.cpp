// ParsePackage on arbitrary text: it must return one of its codes, never touch the results when
// it refuses the marks or the checksum, and agree in every byte with the plain parse on copies
// (CodecReference), which shows that finding marks in place and handing out views changed
// nothing in what is accepted or read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CodecReference.h"
#include "PubFun.h"

namespace {
bool sameItems(const FieldMap& fields, const CCodecReference::Items& items)
{
    if (fields.size() != items.size()) return false;
    auto it = items.begin();
    for (const auto& [key, value] : fields) {
        if (key != it->first || value != it->second) return false;
        ++it;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    const std::string original = text;
    FieldMap fields;
    std::string command = "untouched";
    int result = CPubFun::ParsePackage(text, fields, command);
    if (result < -6 || result > 0) std::abort();
    if (result >= -4 && result <= -1 && (command != "untouched" || !fields.empty())) std::abort();
    if (result == 0 && command == "untouched") std::abort();

    CCodecReference::Items items;
    std::string expectedCommand = "untouched";
    if (CCodecReference::ParsePackage(original, items, expectedCommand) != result ||
        command != expectedCommand || !sameItems(fields, items))
        std::abort();

    // What the parser accepted must come back the same from a frame built of its body.
    if (result == 0 && command.find(' ') == std::string::npos && fields.empty()) {
        std::string body = command, frame;
        if (CPubFun::MakePackage(body, frame) != 0) std::abort();
        FieldMap again;
        std::string word;
        if (CPubFun::ParsePackage(frame, again, word) != 0 || word != command) std::abort();
    }
    return 0;
}
