// The shared library as a host links it: exactly the public interface exported, its SONAME, and
// a host process that ends without stopping the service.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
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

std::uint16_t freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}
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

TEST(Library, HostThatExitsWithoutStopEndsPromptly)
{
    std::string port = std::to_string(freePort());
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl(EXIT_WITHOUT_STOP, EXIT_WITHOUT_STOP, port.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the host process hung at exit";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char buf[64] = {0};
    read(out[0], buf, sizeof buf - 1);
    close(out[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::string(buf), "Login Successful\n");
}
