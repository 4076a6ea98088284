#ifndef PDUCTL_CONSOLE_H
#define PDUCTL_CONSOLE_H

#include <cstdio>
#include <mutex>
#include <string>

// Standard output and standard error for the commands and for the callbacks, which the library
// calls on its own device threads: every text goes out whole, under one mutex, and is flushed at
// once so a script reading the pipe sees each line as it happens. After close() nothing is
// printed any more: a device thread may still be inside a callback while the program ends.
class CConsole {
public:
    // The one console; never destroyed, so a late callback never meets a dead mutex.
    static CConsole& Get();

    void out(const std::string& text);
    void err(const std::string& text);
    // Output that arrives on a library thread: shown above the prompt when one is waiting.
    void async(const std::string& text);
    void prompt(const std::string& text);
    void promptAnswered();
    void close();

private:
    CConsole() = default;
    void write(FILE* stream, const std::string& text);

    std::mutex m_mtx;
    bool m_bClosed = false;
    std::string m_sPrompt;
    bool m_bPromptShown = false;
};

#endif
