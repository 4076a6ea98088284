#ifndef PDULINK_PROTOCOL_IDENTITY_H
#define PDULINK_PROTOCOL_IDENTITY_H

#include <cstddef>
#include <string>
#include <string_view>

#include "pdulink.h"

// What a device may call itself, and how device text is made fit for a host's JSON parser.
// Identifiers key the device map, name the device in every JSON text, every log line and a
// host's URLs, so a login is refused unless its identifier is 1 to nMaxIdBytes bytes of valid
// UTF-8 without control characters (U+0000-U+001F, U+007F-U+009F) and is not "." or ".." (a
// URL cannot name those: clients drop them as dot segments). Hosts apply the same rule through
// pdu_check_id, so that every identifier the library lists is one a host can ask for.
class CIdentity {
public:
    static constexpr std::size_t nMaxIdBytes = 256;

    // PDU_OK, or the code of the first rule the identifier breaks, in this order:
    // PDU_E_ID_LENGTH, PDU_E_ID_UTF8, PDU_E_ID_CONTROL, PDU_E_ID_DOTS.
    static int CheckId(std::string_view id);
    // Valid UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing past
    // U+10FFFF, no sequence cut short.
    static bool IsUtf8(std::string_view text);
    // The text with what is not valid UTF-8 replaced by U+FFFD: one replacement for a byte
    // that starts no valid sequence and the continuation bytes right after it
    // ("a\xC3(" -> "a\uFFFD(", "\x80\x80" -> "\uFFFD").
    static std::string ToUtf8(std::string_view text);
    // The text as a log line may show it: control bytes become '?'.
    static std::string Printable(std::string_view text);

private:
    // Length of the valid UTF-8 sequence at text[pos] and its code point, or 0 when the bytes
    // there do not start one.
    static std::size_t SequenceAt(std::string_view text, std::size_t pos, char32_t& code);
};

#endif
