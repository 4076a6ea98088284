/*
 * Starts a server as a child process, learns its pid and ports from the line it prints, and reads
 * its memory and thread count from /proc under that pid.
 */
#include "ServerProcess.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ChildProcess.h"

CServerProcess::CServerProcess(const std::vector<std::string>& args)
    : m_child(std::make_unique<CChildProcess>(args))
{
    std::string line;
    if (!m_child->readLine(line, std::chrono::seconds(10)) || line.rfind("ready ", 0) != 0)
        throw std::runtime_error("the server did not start: " + line);
    // Skips the six characters of "ready ": "ready 4242 8080 0" gives pid 4242, port 8080 and no
    // TLS port.
    std::istringstream fields(line.substr(6));
    fields >> m_pid >> m_nPort >> m_nTlsPort;
}

CServerProcess::~CServerProcess()
{
    m_child->finish();
    m_child->wait(std::chrono::seconds(20));
}

std::string CServerProcess::readyLine(std::uint16_t port, std::uint16_t tlsPort)
{
    return "ready " + std::to_string(::getpid()) + " " + std::to_string(port) + " " +
           std::to_string(tlsPort);
}

std::size_t CServerProcess::residentBytes() const
{
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        // Drops the rest of the line, so that the next read starts at a key again.
        status.ignore(4096, '\n');
    }
    return 0;
}

std::size_t CServerProcess::threadCount() const
{
    std::size_t n = 0;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(m_pid) + "/task").c_str())) {
        // Each thread has one entry under task; the dot test leaves out "." and "..".
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}
