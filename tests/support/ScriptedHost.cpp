/*
 * Listens on loopback and talks to one accepted connection through a receive buffer. The
 * constructor already listens, so a device may connect before Accept is called; Accept must
 * succeed before Send or the reads have a connection to use. Both reads draw on m_sUnread, which
 * receive fills.
 */
#include "ScriptedHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {
using Clock = std::chrono::steady_clock;

bool readable(int fd, std::chrono::milliseconds window)
{
    pollfd stPoll{fd, POLLIN, 0};
    return ::poll(&stPoll, 1, static_cast<int>(window.count())) > 0;
}
}  // namespace

CScriptedHost::CScriptedHost()
{
    m_nListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    // sin_port stays 0, which lets the system choose a free port; getsockname then reports which
    // one it was.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof addr;
    if (m_nListen < 0 || ::bind(m_nListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_nListen, 4) != 0 ||
        ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0)
        throw std::runtime_error("cannot listen on loopback");
    m_nPort = ntohs(addr.sin_port);
}

CScriptedHost::~CScriptedHost()
{
    if (m_nConn >= 0) ::close(m_nConn);
    ::close(m_nListen);
}

bool CScriptedHost::Accept(ms window)
{
    if (!readable(m_nListen, window)) return false;
    m_nConn = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
    return m_nConn >= 0;
}

void CScriptedHost::Send(const std::string& bytes)
{
    // Expects the whole text to go out in one call; a partial send is treated as a failure.
    if (::send(m_nConn, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("send failed");
}

std::string CScriptedHost::ReadLine(ms window)
{
    auto deadline = Clock::now() + window;
    std::string::size_type nEnd;
    while ((nEnd = m_sUnread.find('\n')) == std::string::npos) {
        auto left = std::chrono::duration_cast<ms>(deadline - Clock::now());
        // The deadline covers the whole line, however many pieces it comes in. An incomplete line
        // stays in m_sUnread for the next read.
        if (left.count() <= 0 || !receive(left)) return "";
    }
    std::string line = m_sUnread.substr(0, nEnd + 1);
    m_sUnread.erase(0, nEnd + 1);
    return line;
}

std::string CScriptedHost::ReadSome(ms window)
{
    // Leftover text is returned at once, without waiting for more.
    if (m_sUnread.empty() && !receive(window)) return "";
    std::string out;
    out.swap(m_sUnread);
    return out;
}

bool CScriptedHost::receive(ms window)
{
    if (!readable(m_nConn, window)) return false;
    char buf[4096];
    ssize_t n = ::recv(m_nConn, buf, sizeof buf, 0);
    // A closed connection looks the same to the callers as a timeout.
    if (n <= 0) return false;
    m_sUnread.append(buf, static_cast<std::size_t>(n));
    return true;
}
