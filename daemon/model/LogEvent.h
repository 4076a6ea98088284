#ifndef PDULINKD_LOG_EVENT_H
#define PDULINKD_LOG_EVENT_H

#include <string>
#include <string_view>

namespace pdulinkd {

enum class ELogLevel { error, warning, info };

// One line of the daemon's own log on standard error, which the unit hands to the journal:
//   pdulinkd: level=info event=device_online device=dev-0001 source=10.0.0.7:41288
// The level and event come first and keep their names, so a site can filter on them; every
// value is written plainly when it is a bare word and quoted with C escapes otherwise, so a
// device's identifier or a client's text can neither break the line nor forge a field. Under
// the journal each line also starts with its syslog priority (<3>, <4>, <6>).
// Never given a secret: callers pass names of tokens and devices, not what they prove.
class CLogEvent {
public:
    CLogEvent(ELogLevel level, std::string_view event);

    CLogEvent& add(std::string_view key, std::string_view value);
    CLogEvent& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
    CLogEvent& add(std::string_view key, const std::string& value) { return add(key, std::string_view(value)); }
    CLogEvent& add(std::string_view key, long long value);
    CLogEvent& add(std::string_view key, int value) { return add(key, static_cast<long long>(value)); }
    CLogEvent& add(std::string_view key, double value);
    CLogEvent& add(std::string_view key, bool value);

    // The line as written, without the priority prefix and the line feed.
    const std::string& text() const { return m_text; }
    // Writes the line, whole, under one lock shared with every other writer of the log.
    void emit() const;

private:
    ELogLevel m_level;
    std::string m_text;
};

// Writes "pdulinkd: " and text as one line of the log; every writer of the log goes through
// here, so lines from different threads never interleave.
void writeLog(ELogLevel level, const std::string& text);

}  // namespace pdulinkd

#endif
