#ifndef PDULINK_TESTS_SIMPROCESS_H
#define PDULINK_TESTS_SIMPROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// pdusim as a child process of a test, in a process group of its own. Its standard input is a
// pipe for control lines; its standard output and error go to one pipe whose text the test
// waits on. Whatever way the test leaves, the destructor kills the group if the child still
// runs, and the child is always reaped; a start that fails leaves nothing behind.
class CSimProcess {
public:
    using ms = std::chrono::milliseconds;

    // env entries "NAME=value" are set for the child, entries "NAME" removed from its
    // environment; the rest of the test's environment is passed on.
    CSimProcess(const std::string& path, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {});
    ~CSimProcess();
    CSimProcess(const CSimProcess&) = delete;
    CSimProcess& operator=(const CSimProcess&) = delete;

    // Waits until the output holds `text` at least nTimes; true when it did within the window.
    bool WaitFor(const std::string& text, ms window, int nTimes = 1);
    int Count(const std::string& text) const;
    // Writes the line and a line feed to the child's standard input.
    void Send(const std::string& line);
    // Waits for the child to exit: its exit status, 128 + the signal when a signal ended it, or
    // -1 when it still ran after the window.
    int WaitExit(ms window);
    // Sends the signal to the child's group, then waits as WaitExit does.
    int Stop(int nSignal, ms window);
    const std::string& Output() const { return m_sOutput; }

private:
    // Reads what the child writes, waiting at most nWaitMs for the first bytes.
    void readOutput(int nWaitMs);
    bool reap(int nOptions);

    pid_t m_pid = -1;
    int m_nIn = -1;
    int m_nOut = -1;
    bool m_bReaped = false;
    bool m_bOutputClosed = false;   // the child's end of the output pipe is closed
    int m_nStatus = -1;
    std::string m_sOutput;
};

#endif
