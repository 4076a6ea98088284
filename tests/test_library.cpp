// The shared library as a host links it: exactly the public interface exported, its SONAME, and
// a host process that ends without stopping the service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    pclose(pipe);
    return out;
}

using Clock = std::chrono::steady_clock;

// A child process in a process group of its own, with its standard output on a pipe. Whatever
// way the test leaves, the group is killed and the child reaped.
class CHostProcess {
public:
    explicit CHostProcess(const char* path)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            dup2(out[1], STDOUT_FILENO);
            execl(path, path, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        if (m_pid < 0) {
            close(out[0]);
            throw std::runtime_error("fork failed");
        }
        m_nOut = out[0];
        setpgid(m_pid, m_pid);  // whichever of the two runs first, the group exists before a kill
    }
    ~CHostProcess()
    {
        if (!m_bReaped) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, &m_nStatus, 0);
        }
        close(m_nOut);
    }
    CHostProcess(const CHostProcess&) = delete;
    CHostProcess& operator=(const CHostProcess&) = delete;

    // Everything the child writes until it ends, or until the deadline; false on the deadline.
    bool ReadToEnd(Clock::time_point deadline, std::string& out)
    {
        char buf[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd readable{m_nOut, POLLIN, 0};
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                return false;
            ssize_t n = read(m_nOut, buf, sizeof buf);
            if (n <= 0) return true;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Reaps the child once its output ended; false when it still runs at the deadline.
    bool Reap(Clock::time_point deadline)
    {
        while (waitpid(m_pid, &m_nStatus, WNOHANG) == 0) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_bReaped = true;
        return true;
    }
    int Status() const { return m_nStatus; }

private:
    pid_t m_pid = -1;
    int m_nOut = -1;
    int m_nStatus = 0;
    bool m_bReaped = false;
};
}  // namespace

TEST(Library, ExportsExactlyThePublicInterface)
{
    std::istringstream lines(run("nm -D --defined-only " PDULINK_SO));
    std::set<std::string> exported;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (!name.empty()) exported.insert(name.substr(0, name.find('@')));
    }
    exported.erase("PDULINK_1");  // none expected, but a version node would show up so
    const std::set<std::string> expected = {
        "pdu_startsrv", "pdu_stopsrv", "pdu_get_port", "pdu_get_device_list", "pdu_set_switch",
        "pdu_get_switch", "pdu_get_pvc_block", "pdu_get_pvc_noblock",
        "_Z20pdu_set_war_callbackPKcPFvS0_S0_iE", "pdu_set_log", "pdu_get_version",
        "pdu_set_device_credentials", "pdu_set_event_callback", "pdu_strerror",
        "pdu_disconnect", "pdu_add_device_credentials", "pdu_set_outlet_callback", "pdu_check_id", "initlog", "writelog", "stoplog",
        "g_bRunServer", "g_nCheckLen", "muDevice", "g_log_mutex", "runlog"};
    EXPECT_EQ(exported, expected);
}

TEST(Library, HasItsSoname)
{
    EXPECT_NE(run("objdump -p " PDULINK_SO).find("SONAME               libpdulink.so.1"),
              std::string::npos);
}

// The host prints the port the system chose for it, then its device's login reply, and ends
// on its own: the end of its output is the end of the process.
TEST(Library, HostThatExitsWithoutStopEndsPromptly)
{
    CHostProcess host(EXIT_WITHOUT_STOP);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string out;
    ASSERT_TRUE(host.ReadToEnd(deadline, out)) << "the host process hung at exit: " << out;
    ASSERT_TRUE(host.Reap(deadline)) << "the host process hung at exit";
    ASSERT_TRUE(WIFEXITED(host.Status()));
    EXPECT_EQ(WEXITSTATUS(host.Status()), 0);
    std::istringstream lines(out);
    std::string word;
    int port = 0;
    lines >> word >> port;
    EXPECT_EQ(word, "port") << out;
    EXPECT_GT(port, 0) << out;
    EXPECT_LT(port, 65536) << out;
    EXPECT_EQ(out.substr(out.find('\n') + 1), "Login Successful\n");
}
