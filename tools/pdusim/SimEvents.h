#ifndef PDUSIM_SIMEVENTS_H
#define PDUSIM_SIMEVENTS_H

#include <string>

// What the simulator tells its user: one line per notable event on standard output
// ("dev-0001 logged in", "dev-0001 open io=5"), which scripts wait for, unless quiet; problems
// on standard error, always. Lines are flushed as they are written, so a script that reads the
// output through a pipe sees each event when it happens.
class CSimEvents {
public:
    explicit CSimEvents(bool bQuiet) : m_bQuiet(bQuiet) {}

    // "<id> <text>".
    void Device(const std::string& id, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    // A line about the run as a whole.
    void Note(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // The answer to a request on the control channel: printed even when quiet.
    static void Answer(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // "pdusim: <text>" on standard error.
    static void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

private:
    bool m_bQuiet;
};

#endif
