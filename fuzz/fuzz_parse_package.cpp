// ParsePackage on arbitrary text: it must return one of its codes and never touch the results
// when it refuses the marks or the checksum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PubFun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    FieldMap fields;
    std::string command = "untouched";
    int result = CPubFun::ParsePackage(text, fields, command);
    if (result < -6 || result > 0) std::abort();
    if (result >= -4 && result <= -1 && (command != "untouched" || !fields.empty())) std::abort();
    if (result == 0 && command == "untouched") std::abort();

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
