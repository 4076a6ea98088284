/*
 * Starts the child with its pipes and follows it from the test's own thread. No thread reads in
 * the background: output reaches m_sOutput only while WaitFor or WaitExit runs, and Count searches
 * just that text. Every wait for the child goes through reap, whose flag m_bReaped keeps a
 * collected pid, which the system may hand out again, from being signalled.
 */
#include "SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <stdexcept>

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

std::vector<std::string> childEnvironment(const std::vector<std::string>& changes)
{
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // Stores the whole "NAME=value" entry under its name, so a change replaces the inherited
        // entry instead of adding a second one.
        vars[text.substr(0, text.find('='))] = text;
    }
    for (const std::string& change : changes) {
        std::string::size_type nEq = change.find('=');
        if (nEq == std::string::npos)
            vars.erase(change);
        else
            vars[change.substr(0, nEq)] = change;
    }
    std::vector<std::string> out;
    for (auto& [name, text] : vars) out.push_back(text);
    return out;
}

// The pointers refer into the given strings, which must stay alive and unchanged until the spawn
// is done. The closing null ends the list, as posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}
}  // namespace

CSimProcess::CSimProcess(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::string>& env)
{
    int inPipe[2];
    int outPipe[2];
    // Close-on-exec keeps the pipe ends out of the child, except for the copies that dup2 makes
    // below, which do not inherit the flag.
    if (::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDERR_FILENO);
    // A group of its own, made before the child runs: a kill of the group reaches whatever the
    // child started too, and a signal meant for the test's group never reaches the child.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = childEnvironment(env);
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(envp);
    int rc = ::posix_spawn(&m_pid, path.c_str(), &actions, &attributes, argvPointers.data(),
                           envPointers.data());
    posix_spawnattr_destroy(&attributes);
    // The child's ends are closed here right afterwards: while this process held the write end of
    // the output pipe, it would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    // posix_spawn returns the error number rather than setting errno.
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        throw std::runtime_error("cannot start " + path);
    }
    m_nIn = inPipe[1];
    m_nOut = outPipe[0];
}

CSimProcess::~CSimProcess()
{
    if (!m_bReaped) {
        ::kill(-m_pid, SIGKILL);
        // Without WNOHANG this blocks until the killed child can be collected, so no zombie is
        // left.
        reap(0);
    }
    ::close(m_nIn);
    ::close(m_nOut);
}

bool CSimProcess::WaitFor(const std::string& text, ms window, int nTimes)
{
    auto deadline = Clock::now() + window;
    while (Count(text) < nTimes) {
        // Once the pipe is closed the count can't grow, so there is no point in using up the
        // window.
        if (m_bOutputClosed) return false;
        auto left = std::chrono::duration_cast<ms>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        readOutput(static_cast<int>(left));
    }
    return true;
}

int CSimProcess::Count(const std::string& text) const
{
    int n = 0;
    // Matches do not overlap: "aa" is found once in "aaa".
    for (auto at = m_sOutput.find(text); at != std::string::npos;
         at = m_sOutput.find(text, at + text.size()))
        ++n;
    return n;
}

void CSimProcess::Send(const std::string& line)
{
    std::string bytes = line + "\n";
    if (::write(m_nIn, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot write to pdusim");
}

int CSimProcess::WaitExit(ms window)
{
    auto deadline = Clock::now() + window;
    while (!reap(WNOHANG)) {
        if (Clock::now() >= deadline) return -1;
        // Reading between the checks keeps a child that writes a lot from blocking on a full pipe
        // and so never exiting.
        readOutput(20);
    }
    // Picks up what the child wrote just before it exited.
    readOutput(0);
    if (WIFEXITED(m_nStatus)) return WEXITSTATUS(m_nStatus);
    // For example, a child ended by SIGKILL, signal 9, gives 137.
    return WIFSIGNALED(m_nStatus) ? 128 + WTERMSIG(m_nStatus) : -1;
}

int CSimProcess::Stop(int nSignal, ms window)
{
    if (!m_bReaped) ::kill(-m_pid, nSignal);
    return WaitExit(window);
}

void CSimProcess::readOutput(int nWaitMs)
{
    if (m_bOutputClosed) {
        // Nothing more will come; a caller that polls for the exit still waits its turn.
        ::poll(nullptr, 0, nWaitMs);
        return;
    }
    pollfd stPoll{m_nOut, POLLIN, 0};
    char buf[4096];
    while (::poll(&stPoll, 1, nWaitMs) > 0) {
        ssize_t n = ::read(m_nOut, buf, sizeof buf);
        if (n <= 0) {
            m_bOutputClosed = true;
            return;
        }
        m_sOutput.append(buf, static_cast<std::size_t>(n));
        // Only the first poll waits; the later ones take what is already there and return.
        nWaitMs = 0;
    }
}

bool CSimProcess::reap(int nOptions)
{
    if (m_bReaped) return true;
    pid_t rc = ::waitpid(m_pid, &m_nStatus, nOptions);
    // With WNOHANG a running child gives 0 and stays unreaped. An error other than an interruption
    // counts as reaped, since waiting again would not help.
    if (rc == m_pid || (rc < 0 && errno != EINTR)) m_bReaped = true;
    return m_bReaped;
}
