#ifndef PDULINK_BENCH_CHILDPROCESS_H
#define PDULINK_BENCH_CHILDPROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// This benchmark binary run again in a process of its own with other arguments: a phase that
// needs a clean address space, or simulated devices that need descriptors of their own. The
// child's standard output comes back line by line; closing its standard input tells it to finish.
class CChildProcess {
public:
    explicit CChildProcess(const std::vector<std::string>& args);
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // The next line the child printed, without its line end; false at its end of output or when
    // `timeout` passed first.
    bool readLine(std::string& line, std::chrono::milliseconds timeout);
    // Closes the child's standard input.
    void finish();
    // Waits for the child to exit (killing it after `timeout`); its exit status.
    int wait(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    int m_fdIn = -1;   // the child's standard input
    int m_fdOut = -1;  // the child's standard output
    std::string m_sBuffered;
    bool m_bExited = false;
    int m_nStatus = 0;
};

#endif
