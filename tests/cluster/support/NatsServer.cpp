#include "NatsServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <json/json.h>

extern char** environ;

namespace {

// nats-server's own JSON (its ports file, its monitoring answers): trusted, read plainly.
bool parseJson(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    return Json::parseFromStream(builder, in, &out, &errors);
}
using Clock = std::chrono::steady_clock;
const char* const kServer = "/usr/sbin/nats-server";
constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kStopWait = std::chrono::seconds(5);

// "nats://127.0.0.1:4222" -> 4222
int portOf(const Json::Value& urls)
{
    if (!urls.isArray() || urls.empty() || !urls[0].isString()) return -1;
    const std::string url = urls[0].asString();
    return std::stoi(url.substr(url.rfind(':') + 1));
}

// The groups of the servers running in this process. A test ended by SIGINT or SIGTERM runs no
// destructor, and its servers, each in a group of its own, would outlive it: the handler kills
// those groups, then ends the test as the signal would have. Loads and stores of a lock-free
// atomic and kill() are all it does, which a signal handler may.
std::array<std::atomic<pid_t>, 64> g_groups{};

extern "C" void killServersAndEnd(int nSignal)
{
    for (std::atomic<pid_t>& group : g_groups) {
        pid_t pid = group.load();
        if (pid > 0) ::kill(-pid, SIGKILL);
    }
    ::signal(nSignal, SIG_DFL);
    ::raise(nSignal);
}

void installHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = &killServersAndEnd;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    });
}

void track(pid_t pid)
{
    for (std::atomic<pid_t>& group : g_groups) {
        pid_t free = 0;
        if (group.compare_exchange_strong(free, pid)) return;
    }
}

void untrack(pid_t pid)
{
    for (std::atomic<pid_t>& group : g_groups) {
        pid_t mine = pid;
        group.compare_exchange_strong(mine, 0);
    }
}

// Blocks SIGINT and SIGTERM for its lifetime: a server is tracked before either can end the test.
class CTerminationBlock {
public:
    CTerminationBlock()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    }
    ~CTerminationBlock() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    CTerminationBlock(const CTerminationBlock&) = delete;
    CTerminationBlock& operator=(const CTerminationBlock&) = delete;

private:
    sigset_t m_previous;
};

pid_t spawn(const std::vector<std::string>& args)
{
    installHandler();
    CTerminationBlock block;
    std::vector<std::string> argv = {kServer};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& s : argv) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0: a group of its own, whose id is the child's pid. The child starts with no signal
    // blocked, and SIGINT and SIGTERM at their defaults even where the test's shell ignored them.
    sigset_t none;
    sigemptyset(&none);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &stops);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // It logs to the file given by -l; nothing else is read.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, kServer, &actions, &attr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error(std::string("cannot start ") + kServer);
    track(pid);
    return pid;
}
}  // namespace

CNatsServer::CNatsServer(const std::vector<std::string>& args, const std::string& sPortsDir,
                         std::chrono::milliseconds window)
    : m_pid(spawn(args))
{
    const std::string sPorts = sPortsDir + "/" +
                               std::filesystem::path(kServer).filename().string() + "_" +
                               std::to_string(m_pid) + ".ports";
    const auto end = Clock::now() + window;
    while (!readPorts(sPorts)) {
        const bool bExited = exited();
        if (bExited || Clock::now() >= end) {
            // No destructor runs for a constructor that throws.
            Stop();
            throw std::runtime_error(bExited ? "nats-server exited before it listened"
                                             : "nats-server wrote no ports file in time");
        }
        std::this_thread::sleep_for(kPoll);
    }
}

CNatsServer::~CNatsServer() { Stop(); }

bool CNatsServer::readPorts(const std::string& sPath)
{
    std::ifstream in(sPath);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    Json::Value v;
    // Half written yet, when it does not parse.
    if (!parseJson(text.str(), v) || !v.isObject()) return false;
    m_ports.m_nClient = portOf(v["nats"]);
    m_ports.m_nCluster = portOf(v["cluster"]);
    m_ports.m_nMonitor = portOf(v["monitoring"]);
    return m_ports.m_nClient > 0 && m_ports.m_nCluster > 0 && m_ports.m_nMonitor > 0;
}

// True once the child has exited; it is left a zombie, so its pid and group id stay its own
// until Stop reaps it.
bool CNatsServer::exited() const
{
    if (m_bReaped) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != EINTR;
    return info.si_pid == m_pid;
}

bool CNatsServer::Running() const { return !exited(); }

bool CNatsServer::Monitor(const std::string& sPath, Json::Value& out) const
{
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1",
                                             static_cast<Poco::UInt16>(m_ports.m_nMonitor));
        session.setTimeout(Poco::Timespan(2, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, sPath,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session.receiveResponse(response);
        std::stringstream text;
        text << body.rdbuf();
        return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK &&
               parseJson(text.str(), out);
    } catch (const Poco::Exception&) {
        return false;
    }
}

void CNatsServer::Stop()
{
    if (m_bReaped) return;
    ::kill(-m_pid, SIGTERM);
    const auto end = Clock::now() + kStopWait;
    while (!exited() && Clock::now() < end) std::this_thread::sleep_for(kPoll);
    // Not reaped yet, so the group is still this server's: nothing of it outlives the test.
    ::kill(-m_pid, SIGKILL);
    untrack(m_pid);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_bReaped = true;
}
