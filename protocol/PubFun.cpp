#include "PubFun.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

PDU_API int g_nCheckLen = static_cast<int>(sCheckMark.size());

namespace {
constexpr std::string_view sPasswordMark = "password=";
// A warning body that holds this anywhere has a type text of 11 characters instead of 10.
constexpr std::string_view sWideWarning = "warnning F";
// The result of a frame whose check text or an item ends too early.
constexpr int nMalformed = -5;
}  // namespace

template <class Char>
bool CPubFun::is_not_space(Char c)
{
    // A visible ASCII character is white space in no locale (it is in the graph class), so only
    // the others need the locale's table.
    if (c > ' ' && c < '\x7f') return true;
    return std::isspace(static_cast<unsigned char>(c)) == 0;
}
template bool CPubFun::is_not_space<char>(char);

int CPubFun::CalcCheck(std::string text) { return Checksum(text); }

int CPubFun::Checksum(std::string_view text)
{
    // Unsigned, so that a long text wraps instead of overflowing; the low 8 bits are those of
    // the signed sum that devices may compute. Eight bytes at a time: their pairs added into
    // four 16-bit lanes (at most 510 each), the lanes added into the top one by a multiply.
    constexpr std::uint64_t nLowOfPairs = 0x00FF00FF00FF00FFull;
    constexpr std::uint64_t nAddLanes = 0x0001000100010001ull;
    std::uint64_t sum = 0;
    std::size_t pos = 0;
    for (; pos + sizeof(std::uint64_t) <= text.size(); pos += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + pos, sizeof word);
        const std::uint64_t lanes = (word & nLowOfPairs) + ((word >> 8) & nLowOfPairs);
        sum += (lanes * nAddLanes) >> 48;
    }
    for (; pos < text.size(); ++pos) sum += static_cast<unsigned char>(text[pos]);
    return static_cast<int>(sum & 0xFFu);
}

int CPubFun::MakePackage(std::string& body, std::string& frame)
{
    const std::string check = std::to_string(Checksum(body));
    frame.clear();
    frame.reserve(sHMark.size() + body.size() + sCheckMark.size() + check.size() + 2 +
                  sTMark.size());
    frame.append(sHMark).append(body).append(sCheckMark);
    frame.append(1, '\'').append(check).append(1, '\'').append(sTMark);
    return 0;
}

int CPubFun::ParsePackage(std::string& text, FieldMap& fields, std::string& command)
{
    std::string_view body;
    const int result = UnwrapFrame(text, body);
    if (result != 0) return result;
    return ReadBody(body, fields, command);
}

int CPubFun::ParseWarnning(std::string& line, FieldMap& fields, std::string& type)
{
    std::string_view body;
    const int result = UnwrapFrame(line, body);
    if (result != 0) return result;
    type.assign(body.substr(0, body.find(sWideWarning) == std::string_view::npos ? 10 : 11));
    // A warning without items ends before the separator after its type text.
    if (body.size() <= type.size()) return nMalformed;
    return ReadItems(body.substr(type.size() + 1), 0, fields);
}

int CPubFun::UnwrapFrame(std::string& text, std::string_view& body)
{
    // Marks are removed wherever they are, so a frame that lacks one is still read; only a mark
    // that occurs twice refuses it.
    std::string_view rest = text;
    if (SkipMark(text, rest, sHMark) > 1) return -1;
    if (SkipMark(text, rest, sTMark) > 1) return -2;
    const auto mark = rest.rfind(sCheckMark);
    if (mark == std::string_view::npos) return -3;
    const std::string_view check = rest.substr(mark + sCheckMark.size());
    if (check.size() < 2) return nMalformed;
    // The first and last characters are taken for the quotes without looking at them: a line
    // that ended in "\r\n" keeps its '\r' last, and the closing quote then stops the number.
    const long expected = ReadCheck(check.substr(1, check.size() - 2));
    body = rest.substr(0, mark);
    return Checksum(body) == expected ? 0 : -4;
}

int CPubFun::SkipMark(std::string& text, std::string_view& rest, std::string_view mark)
{
    const auto at = Find(rest, mark, 0);
    if (at == std::string_view::npos) return 0;
    // Nothing comes before a mark at the start and nothing after one at the end, so leaving it
    // out cannot join two pieces into a new one.
    if (at == 0 && Find(rest, mark, mark.size()) == std::string_view::npos) {
        rest.remove_prefix(mark.size());
        return 1;
    }
    if (at + mark.size() == rest.size()) {
        rest.remove_suffix(mark.size());
        return 1;
    }
    const auto offset = static_cast<std::string::size_type>(rest.data() - text.data());
    text.resize(offset + rest.size());
    text.erase(0, offset);
    const int removed = FindAndDelSubString(text, mark);
    rest = text;
    return removed;
}

long CPubFun::ReadCheck(std::string_view digits)
{
    constexpr long nPastChecksums = 256;
    auto pos = std::min(FirstNotSpace(digits, 0), digits.size());
    const bool bNegative = pos < digits.size() && digits[pos] == '-';
    if (pos < digits.size() && (digits[pos] == '-' || digits[pos] == '+')) ++pos;
    long value = 0;
    for (; pos < digits.size() && digits[pos] >= '0' && digits[pos] <= '9'; ++pos)
        value = std::min(value * 10 + (digits[pos] - '0'), nPastChecksums);
    return bNegative ? -value : value;
}

int CPubFun::ReadBody(std::string_view body, FieldMap& fields, std::string& command)
{
    // The command word and the items read before a failure stay.
    const auto end = std::min(body.find(' '), body.size());
    command.assign(body, 0, end);
    if (end == body.size()) return 0;
    const auto next = FirstNotSpace(body, end + 1);
    return ReadItems(body, next == std::string::npos ? end + 1 : next, fields);
}

int CPubFun::ReadItems(std::string_view body, std::string::size_type pos, FieldMap& fields)
{
    // Items end at a single blank. White space after it is skipped unless nothing else is
    // left; that rest is then read as one more item, an empty one that fails the parse when it
    // holds a blank.
    while (pos < body.size()) {
        const auto end = std::min(body.find(' ', pos), body.size());
        if (!ReadItem(body.substr(pos, end - pos), fields)) return nMalformed;
        if (end == body.size()) return 0;
        pos = end + 1;
        const auto next = FirstNotSpace(body, pos);
        if (next != std::string::npos) pos = next;
    }
    return 0;
}

bool CPubFun::ReadItem(std::string_view item, FieldMap& fields)
{
    // key='value': the value starts two past the "=" and loses the item's last character, so
    // quotes are assumed, not checked (io=123 reads as 2). An item without "=" is all key and
    // its value is the item less its first and last characters.
    // Keys are short: std::find passes them faster inline than memchr does by a call.
    const auto equals = static_cast<std::string_view::size_type>(
        std::find(item.begin(), item.end(), '=') - item.begin());
    const auto start = equals == item.size() ? 1 : equals + 2;
    if (start > item.size()) return false;
    std::string_view value;
    if (start < item.size()) value = item.substr(start, item.size() - 1 - start);
    fields.try_emplace(item.substr(0, equals), value);
    return true;
}

// Blanks are everywhere in a frame and a mark's letters seldom: memchr finds each place where
// the mark's first letter stands, and only there is the whole mark compared.
std::string::size_type CPubFun::Find(std::string_view text, std::string_view mark,
                                     std::string::size_type from)
{
    const auto anchor = std::min(mark.find_first_not_of(' '), mark.size() - 1);
    for (auto pos = from + anchor; pos < text.size(); ++pos) {
        const void* hit = std::memchr(text.data() + pos, mark[anchor], text.size() - pos);
        if (hit == nullptr) break;
        pos = static_cast<std::string::size_type>(static_cast<const char*>(hit) - text.data());
        if (text.compare(pos - anchor, mark.size(), mark) == 0) return pos - anchor;
    }
    return std::string::npos;
}

int CPubFun::FindAndDelSubString(std::string& text, std::string_view mark)
{
    if (mark.empty()) return 0;
    // Removing an occurrence can join two pieces into a new one ("STSTART ART " holds two
    // start marks). Nothing before the removed occurrence matched, so the next search may
    // start where a joined occurrence could begin instead of at the very start.
    int removed = 0;
    std::string::size_type from = 0;
    for (auto at = Find(text, mark, 0); at != std::string::npos; at = Find(text, mark, from)) {
        text.erase(at, mark.size());
        ++removed;
        from = at - std::min(at, mark.size() - 1);
    }
    return removed;
}

int CPubFun::splitstring(std::string text, std::vector<std::string>& pieces,
                         const char* delimiters)
{
    pieces.clear();
    if (delimiters == nullptr) return 0;
    // strtok_r writes into our own copy and keeps its place in `cursor`, so callers on other
    // threads are not disturbed.
    char* cursor = nullptr;
    for (char* piece = strtok_r(text.data(), delimiters, &cursor); piece != nullptr;
         piece = strtok_r(nullptr, delimiters, &cursor)) {
        pieces.emplace_back(piece);
    }
    return static_cast<int>(pieces.size());
}

int CPubFun::num2string(int value, std::string& out)
{
    out = std::to_string(value);
    return 0;
}

void CPubFun::trim_left(std::string& text)
{
    const auto first = FirstNotSpace(text, 0);
    if (first != std::string::npos) text.erase(0, first);
}

void CPubFun::trim_right(std::string& text)
{
    const auto last = std::find_if(text.rbegin(), text.rend(), is_not_space<char>);
    if (last != text.rend()) text.erase(last.base(), text.end());
}

std::string::size_type CPubFun::FirstNotSpace(std::string_view text,
                                              std::string::size_type from)
{
    for (auto i = from; i < text.size(); ++i) {
        if (is_not_space(text[i])) return i;
    }
    return std::string::npos;
}

std::string CPubFun::HidePassword(const std::string& text)
{
    // A value may hold blanks and quotes (a guess is anything), so the whole rest of the item
    // list goes: up to the check mark of the frame, else the end of the line.
    std::string shown;
    std::string::size_type pos = 0;
    for (auto at = text.find(sPasswordMark); at != std::string::npos;
         at = text.find(sPasswordMark, pos)) {
        const auto secret = at + sPasswordMark.size();
        shown.append(text, pos, secret - pos);
        const auto line = std::min(text.find('\n', secret), text.size());
        pos = std::min(text.find(sCheckMark, secret), line);
    }
    shown.append(text, pos, std::string::npos);
    return shown;
}

int CPubFun::ParseSwitch(int nMask, int* outlets)
{
    unsigned bits = static_cast<unsigned>(nMask) & 0xFFu;
    for (int i = 0; i < 8; ++i) outlets[i] = static_cast<int>((bits >> i) & 1u);
    return 0;
}

double CPubFun::ReadReal(std::string_view text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod stops only at a NUL, which a value inside its frame lacks. Values are short
    // enough to stay inside the copy's own bytes.
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, cLocale);
}
