#ifndef PDULINK_FUZZ_CODECREFERENCE_H
#define PDULINK_FUZZ_CODECREFERENCE_H

#include <string>
#include <utility>
#include <vector>

// The frame parsers written the plain way, step by step on copies: every mark erased from the
// text, the check value copied out and read by strtol, every key and value copied. Slow and
// obviously right; the fuzz targets hold the codec's in-place parse to the same results.
class CCodecReference {
public:
    using Items = std::vector<std::pair<std::string, std::string>>;

    // Result, command word and items, in frame order, the first value of a key kept.
    static int ParsePackage(std::string text, Items& items, std::string& command);
    static int ParseWarnning(std::string line, Items& items, std::string& type);

private:
    // Cuts text down to its checked body; 0 or the parsers' codes -1 to -5.
    static int Unwrap(std::string& text);
    // Every occurrence removed, each search from the start again; how many there were.
    static int EraseAll(std::string& text, const std::string& mark);
    static bool ReadItem(const std::string& item, Items& items);
    // Blank-separated tokens; the first is the command word when command is given.
    static int ReadTokens(std::string rest, Items& items, std::string* command);
};

#endif
