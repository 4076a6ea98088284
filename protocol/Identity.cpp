/*
 * Checks and repairs UTF-8 through one decoder, SequenceAt, which the callers step through a text
 * by the length it returns. On a 0, IsUtf8 and CheckId give up, while ToUtf8 substitutes and goes
 * on. Printable works on single bytes and does not decode.
 */
#include "Identity.h"

namespace {
const char sReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool isContinuation(unsigned char c) { return (c & 0xC0u) == 0x80u; }
}  // namespace

// Needs pos < text.size(). After a return of 0, code may hold a partial value.
std::size_t CIdentity::SequenceAt(std::string_view text, std::size_t pos, char32_t& code)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t n;
    // The smallest code point that needs n bytes: C0 AF decodes to 0x2F, below 0x80, and is
    // refused as overlong.
    char32_t min;
    if (lead < 0x80u) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0u) == 0xC0u) {
        n = 2, min = 0x80, code = lead & 0x1Fu;
    } else if ((lead & 0xF0u) == 0xE0u) {
        n = 3, min = 0x800, code = lead & 0x0Fu;
    } else if ((lead & 0xF8u) == 0xF0u) {
        n = 4, min = 0x10000, code = lead & 0x07u;
    } else {
        return 0;
    }
    // Keeps the loop below from reading past the end.
    if (text.size() - pos < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[pos + i]);
        if (!isContinuation(c)) return 0;
        // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
        code = (code << 6) | (c & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

bool CIdentity::IsUtf8(std::string_view text)
{
    // Nearly every text is ASCII: that is decided in one pass without decoding.
    std::size_t pos = 0;
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80u) ++pos;
    char32_t code;
    while (pos < text.size()) {
        const std::size_t n = SequenceAt(text, pos, code);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

int CIdentity::CheckId(std::string_view id)
{
    if (id.empty() || id.size() > nMaxIdBytes) return PDU_E_ID_LENGTH;
    char32_t code;
    for (std::size_t pos = 0; pos < id.size();) {
        const std::size_t n = SequenceAt(id, pos, code);
        if (n == 0) return PDU_E_ID_UTF8;
        // Tested on the decoded code point, because U+0085 arrives as the two bytes C2 85.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return PDU_E_ID_CONTROL;
        pos += n;
    }
    if (id == "." || id == "..") return PDU_E_ID_DOTS;
    return PDU_OK;
}

std::string CIdentity::ToUtf8(std::string_view text)
{
    std::string out;
    // Only a starting size: a replacement takes three bytes and may stand for a single one.
    out.reserve(text.size());
    char32_t code;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = SequenceAt(text, pos, code);
        if (n > 0) {
            out.append(text, pos, n);
            pos += n;
            continue;
        }
        // One replacement for the lead byte and the continuation bytes that follow it.
        out += sReplacement;
        // The lead byte is always passed, so the loop advances; ED A0 80, a surrogate, becomes one
        // replacement.
        ++pos;
        while (pos < text.size() && isContinuation(static_cast<unsigned char>(text[pos]))) ++pos;
    }
    return out;
}

std::string CIdentity::Printable(std::string_view text)
{
    std::string out(text);
    // Bytes from 0x80 up stay, so multi-byte characters survive and the length does not change.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}
