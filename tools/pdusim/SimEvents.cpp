/*
 * Writes the simulator's output lines from printf-style arguments through one shared helper, which
 * flushes each. Device and Note obey quiet; Answer and Error are static and depend on no settings.
 */
#include "SimEvents.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace {
void line(std::FILE* out, const char* prefix, const char* format, va_list args)
{
    std::fputs(prefix, out);
    std::vfprintf(out, format, args);
    std::fputc('\n', out);
    std::fflush(out);
}
}  // namespace

std::string CSimEvents::stamp() const
{
    if (!m_bTimestamps) return "";
    using namespace std::chrono;
    // Uses the system clock because SimClock is steady and has no fixed relation to the time of
    // day.
    double now = duration<double>(system_clock::now().time_since_epoch()).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ", now);
    return text;
}

void CSimEvents::Device(const std::string& id, const char* format, ...) const
{
    if (m_bQuiet) return;
    va_list args;
    va_start(args, format);
    // The prefix is written apart from the format, so a percent sign in an id is harmless; the
    // temporary string lives until the call returns.
    line(stdout, (stamp() + id + " ").c_str(), format, args);
    va_end(args);
}

void CSimEvents::Note(const char* format, ...) const
{
    if (m_bQuiet) return;
    va_list args;
    va_start(args, format);
    line(stdout, stamp().c_str(), format, args);
    va_end(args);
}

void CSimEvents::Answer(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    line(stdout, "", format, args);
    va_end(args);
}

void CSimEvents::Error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    line(stderr, "pdusim: ", format, args);
    va_end(args);
}
