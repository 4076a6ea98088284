/*
 * Parses text frames of blank-separated key="value" items that end in a checksum. Both parsers
 * first let Unwrap() strip the marks and verify the sum, then pass the body to ReadTokens(), which
 * adds items through ReadItem(). Items are appended to what the caller passes in, and keys already
 * there count as seen. The first failing step decides the negative code.
 */
#include "CodecReference.h"

#include <cctype>
#include <cstdlib>

int CCodecReference::ParsePackage(std::string text, Items& items, std::string& command)
{
    const int result = Unwrap(text);
    if (result != 0) return result;
    command.clear();
    return ReadTokens(text, items, &command);
}

int CCodecReference::ParseWarnning(std::string line, Items& items, std::string& type)
{
    const int result = Unwrap(line);
    if (result != 0) return result;
    // The type is the first 10 characters, or 11 if "warnning F" occurs anywhere in the line. The
    // character after it is skipped as a separator, and a line with nothing after the type gives
    // -5.
    type = line.substr(0, line.find("warnning F") == std::string::npos ? 10 : 11);
    if (line.size() <= type.size()) return -5;
    return ReadTokens(line.substr(type.size() + 1), items, nullptr);
}

int CCodecReference::Unwrap(std::string& text)
{
    if (EraseAll(text, "START ") > 1) return -1;
    if (EraseAll(text, " END") > 1) return -2;
    const auto mark = text.rfind(" check=");
    if (mark == std::string::npos) return -3;
    std::string check = text.substr(mark + 7);
    if (check.size() < 2) return -5;
    // Drops the first and last character, whatever they are, so "131" in quotes becomes 131.
    check = check.substr(1, check.size() - 2);
    const long expected = std::strtol(check.c_str(), nullptr, 10);
    text.resize(mark);
    unsigned sum = 0;
    // Adds the bytes before the last " check=", with the marks already gone. "AB" gives 65 + 66 =
    // 131; a sum of 300 wraps to 44. Unsigned bytes keep values above 127 positive.
    for (unsigned char c : text) sum += c;
    return static_cast<long>(sum & 0xFFu) == expected ? 0 : -4;
}

int CCodecReference::EraseAll(std::string& text, const std::string& mark)
{
    int removed = 0;
    // Searching from the start also finds a mark that an erase has just formed: " E ENDND" becomes
    // " END", so two are counted.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
        text.erase(at, mark.size());
        ++removed;
    }
    return removed;
}

bool CCodecReference::ReadItem(const std::string& item, Items& items)
{
    const auto equals = item.find('=');
    // Skips the equals sign and the opening quote; the last character is dropped below. For a="5"
    // start is 3 and the value is 5. Without an equals sign the whole token is the key, and "abc"
    // gets the value "b". An empty token or "a=" is refused.
    const std::size_t start = equals == std::string::npos ? 1 : equals + 2;
    if (start > item.size()) return false;
    const std::string key = item.substr(0, equals);
    const std::string value = start < item.size() ? item.substr(start, item.size() - 1 - start)
                                                  : std::string();
    for (const auto& [known, ignored] : items)
        if (known == key) return true;
    items.emplace_back(key, value);
    return true;
}

int CCodecReference::ReadTokens(std::string rest, Items& items, std::string* command)
{
    while (true) {
        const auto blank = rest.find(' ');
        if (blank == std::string::npos && rest.empty()) return 0;
        const std::string token = rest.substr(0, blank);
        rest = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
        // White space after the blank goes, unless nothing else is left.
        std::size_t first = 0;
        while (first < rest.size() && std::isspace(static_cast<unsigned char>(rest[first])))
            ++first;
        // One trailing blank is accepted, but after an item two are not: the blank that is left
        // yields an empty token, which ReadItem() refuses, giving -5.
        if (first < rest.size()) rest.erase(0, first);
        if (command) {
            *command = token;
            command = nullptr;
        } else if (!ReadItem(token, items)) {
            return -5;
        }
        if (blank == std::string::npos) return 0;
    }
}
