#ifndef PDUSIM_SIMLINK_H
#define PDUSIM_SIMLINK_H

#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <vector>

#include "SimClock.h"

// One device's non-blocking TCP connection and its queue of writes. Each queued message goes
// out in a send call of its own, and the next one waits at least the write gap (nWriteGap
// unless SetWriteGap says otherwise): the host reads a heartbeat only as a read of exactly
// "S\n" and a warning only when nothing else shares its read, so messages must not run
// together on its side. A gap of 0 lets them run together, for latency measurements. The owner asks Flush to write whenever
// the socket or the gap allows, and polls for writability only while WantsWritable.
class CSimLink {
public:
    static constexpr SimMs nWriteGap{20};

    CSimLink() = default;
    ~CSimLink();
    CSimLink(const CSimLink&) = delete;
    CSimLink& operator=(const CSimLink&) = delete;

    void SetWriteGap(SimMs gap) { m_gap = gap; }
    // Starts connecting; false (and the reason) when that fails at once.
    bool Open(const sockaddr_in& address, std::string& sError);
    // The socket became writable while connecting: true when connected, else the reason.
    bool FinishConnect(std::string& sError);
    // Appends whatever has arrived to `in`; false when the connection ended (and why).
    bool Receive(std::string& in, std::string& sReason);
    void Queue(std::string bytes);
    // Writes what the gap and the socket allow at tNow; false on a send error (and why).
    bool Flush(SimTime tNow, std::string& sError);
    // A write waits for the gap to pass: when it may go.
    bool WaitingForGap(SimTime tNow, SimTime& tNext) const;
    // Abrupt close: the host sees a reset, not an orderly end.
    void Reset();
    // Orderly close.
    void Close();

    bool IsOpen() const { return m_fd >= 0; }
    bool Connecting() const { return m_bConnecting; }
    bool WantsWritable() const { return m_bConnecting || m_bBlocked; }
    int Fd() const { return m_fd; }
    // Counts the sockets this link has opened; tells an event for an earlier socket, whose
    // descriptor number the system may have handed out again, from one for the current.
    unsigned Generation() const { return m_nGeneration; }

private:
    void drop();

    int m_fd = -1;
    unsigned m_nGeneration = 0;
    bool m_bConnecting = false;
    bool m_bBlocked = false;          // the last send found the socket's buffer full
    // A few messages at most, so a vector: a deque allocates a block up front for each of
    // thousands of devices.
    std::vector<std::string> m_queue;
    std::size_t m_nSentOfHead = 0;    // bytes of the first message already sent
    SimTime m_tNextWrite{};
    SimMs m_gap = nWriteGap;
};

#endif
