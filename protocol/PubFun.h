#ifndef PDULINK_PROTOCOL_PUBFUN_H
#define PDULINK_PROTOCOL_PUBFUN_H

#include <string>
#include <string_view>
#include <vector>

#include "FieldMap.h"
#include "pdulink.h"

// Frames between the library and its devices: "START <body> check='<sum>' END", where the body is
// a command word and key='value' items separated by blanks and the sum is the byte sum of the
// body modulo 256, in decimal.
inline constexpr std::string_view sHMark = "START ";
inline constexpr std::string_view sTMark = " END";
inline constexpr std::string_view sCheckMark = " check=";
// The length of sCheckMark, exported for hosts that read it; the codec itself never reads it.
extern PDU_API int g_nCheckLen;
constexpr int nNulPacklen = 19;       // a frame's length less its body and check digits

using FieldMap = CFieldMap;

// Building and taking apart frames, and the string helpers around them. Static functions over
// their arguments only: no socket, no state, no global, no log, safe on any thread. Failures
// are result codes; only a failed allocation raises, for the caller's guard.
class CPubFun {
public:
    static int CalcCheck(std::string text);
    static int MakePackage(std::string& body, std::string& frame);
    // The items' keys and values are views into text, which must outlive fields (FieldMap.h).
    // The text is only cut where a mark has to be removed from inside it.
    static int ParsePackage(std::string& text, FieldMap& fields, std::string& command);
    // A warning frame: checked like any frame, but its body starts with a type text of fixed
    // width, which itself holds a blank ("warnning X", or 11 characters when the body holds
    // "warnning F" anywhere), then one separator and the items. The type text is stored as soon
    // as it is read, so a frame without items (-5) still carries it. Codes and views into line
    // as ParsePackage.
    static int ParseWarnning(std::string& line, FieldMap& fields, std::string& type);
    static int FindAndDelSubString(std::string& text, std::string_view mark);
    static int splitstring(std::string text, std::vector<std::string>& pieces,
                           const char* delimiters);
    static int num2string(int value, std::string& out);
    static void trim_left(std::string& text);
    static void trim_right(std::string& text);
    // Instantiated for char only (in PubFun.cpp).
    template <class Char>
    static bool is_not_space(Char c);

    // A received text as it may be logged: after every "password=" everything up to the frame's
    // " check=" mark, else to the end of its line, is left out, blanks and quotes included.
    // Devices send their password in login frames; neither it nor a guess reaches a log line.
    // Applied to whole frames: a password cut across reads is reassembled first.
    static std::string HidePassword(const std::string& text);

    // A number as atof reads it in the C locale (blanks skipped, the longest numeric prefix, 0
    // without one). Devices always write a decimal point, whatever locale the host has set.
    static double ReadReal(std::string_view text);

    // Unpacks an outlet mask into eight states, bit i to element i (5 gives 1,0,1,0,0,0,0,0).
    // Only the low 8 bits count: a device that reports 256 or -1 can never make the unpacking
    // write past the eight outlets. Returns 0.
    static int ParseSwitch(int nMask, int* outlets);

private:
    // Checks the marks and the checksum of a received frame and finds its body in the text.
    // Returns 0, or -1 to -4 as ParsePackage does, -5 when the check text is too short to hold
    // its quotes. Shared with the warning parser, which checks frames alike.
    static int UnwrapFrame(std::string& text, std::string_view& body);
    // Narrows rest, a view into text, to what is left once every occurrence of mark is removed
    // as FindAndDelSubString removes them; how many there were. A mark that occurs once, at the
    // very start or the very end of rest, is left out of the view only; otherwise the marks are
    // cut out of text itself, which rest then views whole.
    static int SkipMark(std::string& text, std::string_view& rest, std::string_view mark);
    // The check value as atoi reads it, but bounded to the check text and saturating past the
    // largest checksum, so that an overlong number neither overflows nor matches.
    static long ReadCheck(std::string_view digits);
    // Splits a checked body into its command word and its items.
    // Returns 0, or -5 as ReadItems.
    static int ReadBody(std::string_view body, FieldMap& fields, std::string& command);
    // The blank-separated items of body from position pos on, each read by ReadItem; -5 at the
    // first that fails, the items before it kept.
    static int ReadItems(std::string_view body, std::string::size_type pos, FieldMap& fields);
    // One key='value' item; false when it ends before its value can start.
    static bool ReadItem(std::string_view item, FieldMap& fields);
    // The first occurrence of a non-empty mark at or after `from` (at most the text's size).
    static std::string::size_type Find(std::string_view text, std::string_view mark,
                                       std::string::size_type from);
    // CalcCheck over bytes the caller keeps.
    static int Checksum(std::string_view text);
    // Position of the first character at or after `from` that is not white space, or npos.
    static std::string::size_type FirstNotSpace(std::string_view text,
                                                std::string::size_type from);
};

#endif
