#ifndef PDUSIM_SIMEVENTS_H
#define PDUSIM_SIMEVENTS_H

#include <string>

// What the simulator tells its user: one line per notable event on standard output
// ("dev-0001 logged in", "dev-0001 open io=5"), which scripts wait for, unless quiet; problems
// on standard error, always. Lines are flushed as they are written, so a script that reads the
// output through a pipe sees each event when it happens. With timestamps each event line
// starts with the wall-clock time it was written, for a test that orders the device's doings
// against its host's answers: "1767000000.123 dev-0001 applied open io=1 io8=1".
class CSimEvents {
public:
    CSimEvents(bool bQuiet, bool bTimestamps) : m_bQuiet(bQuiet), m_bTimestamps(bTimestamps) {}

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
    // "<time> " with timestamps, else "".
    std::string stamp() const;

    bool m_bQuiet;
    bool m_bTimestamps;
};

#endif
