/*
 * Builds a log line as text and writes it to standard error. The constructor starts the line with
 * level and event, the add overloads turn their value into text and pass it to the string_view
 * one, which decides on quoting, and emit hands the result to writeLog. Filling an event takes no
 * lock; threads meet only in writeLog.
 */
#include "LogEvent.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace pdulinkd {

namespace {

const char* levelName(ELogLevel level)
{
    switch (level) {
    case ELogLevel::error: return "error";
    case ELogLevel::warning: return "warning";
    default: return "info";
    }
}

const char* priorityPrefix(ELogLevel level)
{
    switch (level) {
    case ELogLevel::error: return "<3>";
    case ELogLevel::warning: return "<4>";
    default: return "<6>";
    }
}

bool bare(std::string_view value)
{
    // An empty value is quoted, so the line shows key="" and not a bare key=.
    if (value.empty()) return false;
    for (unsigned char c : value)
        if (c <= ' ' || c >= 0x7f || c == '"' || c == '\\' || c == '=') return false;
    return true;
}

void appendQuoted(std::string& out, std::string_view value)
{
    static const char digits[] = "0123456789abcdef";
    out += '"';
    // unsigned char matters: as a negative char, a UTF-8 byte would pass the c < ' ' test below
    // and index digits out of range.
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < ' ' || c == 0x7f) {
            out += "\\x";
            // High half first, two digits each time: an escape byte, 27, becomes \x1b.
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);  // UTF-8 passes as it came
        }
    }
    out += '"';
}

// Whether standard error is the journal's stream, as systemd says through JOURNAL_STREAM.
bool toJournal()
{
    // Read once, at the first call; later calls reuse the answer.
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    return journal;
}

}  // namespace

CLogEvent::CLogEvent(ELogLevel level, std::string_view event) : m_level(level)
{
    m_text = std::string("level=") + levelName(level);
    add("event", event);
}

CLogEvent& CLogEvent::add(std::string_view key, std::string_view value)
{
    m_text += ' ';
    // The key is written as given, so it must be a bare word itself.
    m_text += key;
    m_text += '=';
    if (bare(value))
        m_text += value;
    else
        appendQuoted(m_text, value);
    return *this;
}

CLogEvent& CLogEvent::add(std::string_view key, long long value)
{
    return add(key, std::string_view(std::to_string(value)));
}

CLogEvent& CLogEvent::add(std::string_view key, double value)
{
    // The shortest text of a double takes at most 24 characters, so to_chars has room for any
    // value.
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    return add(key, std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

CLogEvent& CLogEvent::add(std::string_view key, bool value)
{
    return add(key, std::string_view(value ? "true" : "false"));
}

void CLogEvent::emit() const
{
    writeLog(m_level, m_text);
}

void writeLog(ELogLevel level, const std::string& text)
{
    static std::mutex mutex;
    // The line is put together before the lock is taken, so the lock covers only the write.
    std::string line =
        (toJournal() ? priorityPrefix(level) : "") + std::string("pdulinkd: ") + text + "\n";
    std::lock_guard<std::mutex> lock(mutex);
    std::cerr << line << std::flush;
}

}  // namespace pdulinkd
