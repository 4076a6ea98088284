// ParseWarnning on arbitrary text: one of its codes, results untouched when the marks or the
// checksum are refused, a type text of the fixed width whenever the frame was accepted, and the
// same type and items as the plain parse on copies (CodecReference).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CodecReference.h"
#include "PubFun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size);
    const std::string original = line;
    FieldMap fields;
    std::string type = "untouched";
    int result = CPubFun::ParseWarnning(line, fields, type);
    if (result < -6 || result > 0) std::abort();
    if (result >= -4 && result <= -1 && (type != "untouched" || !fields.empty())) std::abort();
    if (result == 0 && type.size() != 10 && type.size() != 11) std::abort();

    CCodecReference::Items items;
    std::string expectedType = "untouched";
    if (CCodecReference::ParseWarnning(original, items, expectedType) != result ||
        type != expectedType || fields.size() != items.size())
        std::abort();
    auto it = items.begin();
    for (const auto& [key, value] : fields) {
        if (key != it->first || value != it->second) std::abort();
        ++it;
    }
    return 0;
}
