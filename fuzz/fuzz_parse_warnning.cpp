// ParseWarnning on arbitrary text: one of its codes, results untouched when the marks or the
// checksum are refused, and a type text of the fixed width whenever the frame was accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PubFun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size);
    FieldMap fields;
    std::string type = "untouched";
    int result = CPubFun::ParseWarnning(line, fields, type);
    if (result < -6 || result > 0) std::abort();
    if (result >= -4 && result <= -1 && (type != "untouched" || !fields.empty())) std::abort();
    if (result == 0 && type.size() != 10 && type.size() != 11) std::abort();
    return 0;
}
