#ifndef PDULINKD_WARNING_H
#define PDULINKD_WARNING_H

#include <string>

#include <json/value.h>

namespace pdulinkd {

// One warning a device sent, in the API's words. The library hands on the device's frame as
// {"warnning_type":"warnning A","door":"open"}: the protocol's own (misspelt) word, a one- or
// two-character code, and the device's items, all strings. The protocol gives the codes no
// meaning, so the API tells apart what it can and keeps the device's code beside it:
//   kind "alarm"       the device raised the alarm its code names, e.g. code "A" or "F1";
//   kind "unreadable"  the frame failed its check before its code was read (code "").
// Under /warnings, in "warning" events and in pdu_warnings_total alike:
//   {"time":1767000000.25,"kind":"alarm","code":"A","items":{"door":"open"}}
struct SWarning {
    double time = 0;  // Unix seconds
    std::string kind;
    std::string code;
    Json::Value items{Json::objectValue};  // the device's items, strings

    // The warning of the library's text; a text that is not an object is unreadable.
    static SWarning fromLibrary(const std::string& text, double time);
    static const char* kindOf(const std::string& code);
    Json::Value toJson() const;
};

}  // namespace pdulinkd

#endif
