#include "SimEvents.h"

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

void CSimEvents::Device(const std::string& id, const char* format, ...) const
{
    if (m_bQuiet) return;
    va_list args;
    va_start(args, format);
    line(stdout, (id + " ").c_str(), format, args);
    va_end(args);
}

void CSimEvents::Note(const char* format, ...) const
{
    if (m_bQuiet) return;
    va_list args;
    va_start(args, format);
    line(stdout, "", format, args);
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
