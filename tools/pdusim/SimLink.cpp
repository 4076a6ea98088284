/*
 * Runs a TCP socket without blocking: Open starts the connect, FinishConnect reads its outcome,
 * Queue stores messages, Flush sends them and Receive collects input. Messages queued while
 * connecting wait, as Flush sends nothing before FinishConnect has succeeded. Failures of
 * FinishConnect, Receive and Flush leave the socket open, so the caller has to close it.
 */
#include "SimLink.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CSimLink::~CSimLink() { drop(); }

bool CSimLink::Open(const sockaddr_in& address, std::string& sError)
{
    drop();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        sError = std::strerror(errno);
        return false;
    }
    ++m_nGeneration;
    // Each message leaves at once in a segment of its own instead of waiting to be merged.
    int nOne = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof nOne);
    int rc = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno != EINPROGRESS) {
        sError = std::strerror(errno);
        drop();
        return false;
    }
    // Set even when connect() succeeded at once, so both cases go on through a writable event and
    // FinishConnect.
    m_bConnecting = true;
    return true;
}

bool CSimLink::FinishConnect(std::string& sError)
{
    int nError = 0;
    socklen_t nLen = sizeof nError;
    // A failed connect makes the socket writable too; SO_ERROR tells the two apart.
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &nError, &nLen) != 0) nError = errno;
    if (nError != 0) {
        sError = std::strerror(nError);
        return false;
    }
    m_bConnecting = false;
    return true;
}

bool CSimLink::Receive(std::string& in, std::string& sReason)
{
    char buf[4096];
    // Reads until the socket is empty. Bytes that came before an end or error stay in the caller's
    // string although the result is false.
    for (;;) {
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n > 0) {
            in.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            sReason = "closed by the host";
            return false;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (errno == EINTR) continue;
        sReason = std::strerror(errno);
        return false;
    }
}

void CSimLink::Queue(std::string bytes) { m_queue.push_back(std::move(bytes)); }

bool CSimLink::Flush(SimTime tNow, std::string& sError)
{
    m_bBlocked = false;
    while (!m_queue.empty() && !m_bConnecting && m_fd >= 0 && tNow >= m_tNextWrite) {
        const std::string& head = m_queue.front();
        ssize_t n = ::send(m_fd, head.data() + m_nSentOfHead, head.size() - m_nSentOfHead,
                           MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_bBlocked = true;
                return true;
            }
            sError = std::strerror(errno);
            return false;
        }
        // send() may take part of a message: with 6 of 10 bytes accepted, the next call starts at
        // byte 6, and no gap applies inside a message.
        m_nSentOfHead += static_cast<std::size_t>(n);
        if (m_nSentOfHead < head.size()) continue;
        m_queue.erase(m_queue.begin());
        m_nSentOfHead = 0;
        // At 100 ms with a gap of 20 the next message may go from 120 ms; with a gap of 0 the loop
        // goes straight on.
        m_tNextWrite = tNow + m_gap;
    }
    return true;
}

bool CSimLink::WaitingForGap(SimTime tNow, SimTime& tNext) const
{
    // A blocked or connecting link is woken by its socket, not by the clock.
    if (m_queue.empty() || m_bConnecting || m_bBlocked || m_fd < 0 || tNow >= m_tNextWrite)
        return false;
    tNext = m_tNextWrite;
    return true;
}

void CSimLink::Reset()
{
    if (m_fd < 0) return;
    // A zero linger time makes close() discard unsent data and send a reset.
    linger stLinger{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &stLinger, sizeof stLinger);
    drop();
}

void CSimLink::Close() { drop(); }

void CSimLink::drop()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_bConnecting = false;
    m_bBlocked = false;
    m_queue.clear();
    m_nSentOfHead = 0;
    m_tNextWrite = SimTime{};
}
