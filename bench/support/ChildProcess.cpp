/*
 * Runs this same executable as a child with its standard input and output connected to pipes. The
 * parent reads the output through a buffer that is cut into lines, and closes the input to signal
 * the end. Waiting reaps the child once and remembers its status, which the destructor relies on.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

CChildProcess::CChildProcess(const std::vector<std::string>& args)
{
    int in[2], out[2];
    // Close-on-exec drops the child's spare pipe ends at execv, while the dup2 copies on 0 and 1
    // survive. A child still holding the write end of its own input would never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    // execv wants writable char pointers, so the arguments are copied, and this is done before the
    // fork to leave the child only system calls.
    std::vector<std::string> copies(args);
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_fdIn = in[1];
    m_fdOut = out[0];
}

CChildProcess::~CChildProcess()
{
    // Input must close first: a child waiting for its end would otherwise sit out the ten seconds
    // and be killed.
    finish();
    if (!m_bExited) wait(std::chrono::seconds(10));
    if (m_fdOut >= 0) ::close(m_fdOut);
}

bool CChildProcess::readLine(std::string& line, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One read can bring several lines, so the buffer is searched before polling again.
        auto newline = m_sBuffered.find('\n');
        if (newline != std::string::npos) {
            line = m_sBuffered.substr(0, newline);
            m_sBuffered.erase(0, newline + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{m_fdOut, POLLIN, 0};
        // A timeout or an interrupting signal lands here too; the deadline check above then
        // decides whether to go on.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(m_fdOut, buf, sizeof buf);
        if (n <= 0) return false;
        m_sBuffered.append(buf, static_cast<std::size_t>(n));
    }
}

void CChildProcess::finish()
{
    if (m_fdIn >= 0) ::close(m_fdIn);
    m_fdIn = -1;
}

int CChildProcess::wait(std::chrono::milliseconds timeout)
{
    // A reaped pid may be reused by the system, so it is not waited for or signalled again.
    if (m_bExited) return m_nStatus;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_bExited = true;
    // Death by signal follows the shell convention: SIGKILL, signal 9, gives 137.
    m_nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_nStatus;
}
