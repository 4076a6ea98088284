/*
 * Drives all simulated devices from one epoll loop, with each device moving from idle through
 * connecting and logging in to online. The loop tops up the logins under way, handles socket
 * events, reports once when everybody is online, and sends the heartbeats that are due. A failed
 * attempt goes back to the queue, while a connection lost after login is counted as dropped and
 * stays down. The in-flight and online counters must change together with the device states, since
 * they limit new connects and trigger the report. The run ends when standard input becomes
 * readable.
 */
#include "DeviceSwarm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "BenchDevice.h"

namespace {
const std::string sLoginReply = "Login Successful";
const std::string sHeartbeat = "S\n";
// Logins under way at once: well below the listener's backlog and the queue of connections
// waiting for a worker thread.
constexpr int nMaxInFlight = 32;
// Marks standard input in the epoll data, where the other values are device indices.
constexpr std::uint32_t nStdin = 0xFFFFFFFFu;

std::string loginFrame(std::uint32_t index)
{
    char id[32];
    // Index 7 becomes "swarm-00007".
    std::snprintf(id, sizeof id, "swarm-%05u", index);
    return CBenchDevice::Frame(std::string("login id='") + id +
                               "' type='1' device='swarm' user='ops' password='secret'") +
           "\n";
}
}  // namespace

CDeviceSwarm::CDeviceSwarm(std::uint16_t port, int nDevices, std::chrono::milliseconds heartbeat)
    : m_nPort(port), m_heartbeat(heartbeat), m_vDevices(static_cast<std::size_t>(nDevices))
{
    m_nEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_nEpoll < 0) throw std::runtime_error("epoll_create1 failed");
    epoll_event event{EPOLLIN, {}};
    event.data.u32 = nStdin;
    ::epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, 0, &event);
    // Filled from the highest index down because startMore takes from the back, so device 0
    // connects first.
    for (std::uint32_t i = static_cast<std::uint32_t>(nDevices); i > 0; --i)
        m_vToStart.push_back(i - 1);
}

// Every connection still open ends with a reset: an orderly close from this side would leave
// each port in TIME_WAIT for a minute, and the next storm of the same run would meet thousands
// of them when it looks for free ports.
CDeviceSwarm::~CDeviceSwarm()
{
    // Lingering switched on with a time of zero makes close send a reset.
    const linger reset{1, 0};
    for (Device& device : m_vDevices) {
        if (device.fd < 0) continue;
        ::setsockopt(device.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(device.fd);
    }
    ::close(m_nEpoll);
}

void CDeviceSwarm::run()
{
    std::vector<epoll_event> events(256);
    for (;;) {
        startMore();
        // The 50 ms limit keeps the loop turning when no socket has news, so heartbeats still go
        // out.
        int n = ::epoll_wait(m_nEpoll, events.data(), static_cast<int>(events.size()), 50);
        for (int i = 0; i < n; ++i) {
            // End of input counts as readable. Nothing is read from it, so input of any kind would
            // end the run as well.
            if (events[static_cast<std::size_t>(i)].data.u32 == nStdin) {
                std::printf("dropped %d\n", m_nDropped);
                std::fflush(stdout);
                return;
            }
            onEvent(events[static_cast<std::size_t>(i)].data.u32,
                    events[static_cast<std::size_t>(i)].events);
        }
        // The report is made once; later drops lower the online count but do not bring it back.
        if (!m_bReported && m_nOnline == static_cast<int>(m_vDevices.size())) {
            std::printf("online %d\n", m_nOnline);
            std::fflush(stdout);
            m_bReported = true;
        }
        auto now = Clock::now();
        // Each pass walks all devices, so passes are kept at least 50 ms apart however often
        // events wake the loop.
        if (now - m_lastBeatPass >= std::chrono::milliseconds(50)) {
            beat(now);
            m_lastBeatPass = now;
        }
    }
}

void CDeviceSwarm::startMore()
{
    // With 100 devices, 0 to 31 start at once and 32 follows when one of them logs in or fails.
    while (m_nInFlight < nMaxInFlight && !m_vToStart.empty()) {
        std::uint32_t index = m_vToStart.back();
        m_vToStart.pop_back();
        connect(index);
    }
}

void CDeviceSwarm::connect(std::uint32_t index)
{
    Device& device = m_vDevices[index];
    // The socket is non-blocking, so connect returns before the handshake is over and its outcome
    // is picked up in onConnected.
    device.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (device.fd < 0) throw std::runtime_error("socket failed: out of descriptors?");
    int one = 1;
    ::setsockopt(device.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(device.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    device.state = State::Connecting;
    device.sReceived.clear();
    // Writability signals that the connect has finished, whether it succeeded or failed.
    epoll_event event{EPOLLOUT, {}};
    event.data.u32 = index;
    ::epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, device.fd, &event);
    // The slot stays taken through both connecting and logging in; onLoginReply or retry gives it
    // back.
    ++m_nInFlight;
}

void CDeviceSwarm::onEvent(std::uint32_t index, std::uint32_t events)
{
    Device& device = m_vDevices[index];
    if (device.state == State::Connecting) {
        onConnected(device, index);
        return;
    }
    char buf[256];
    ssize_t n = ::recv(device.fd, buf, sizeof buf, 0);
    // Nothing to read and no error or hang-up reported means the connection is still alive.
    if (n < 0 && errno == EAGAIN && !(events & (EPOLLERR | EPOLLHUP))) return;
    if (device.state == State::LoggingIn) {
        if (n <= 0) {
            retry(device, index);
            return;
        }
        device.sReceived.append(buf, static_cast<std::size_t>(n));
        onLoginReply(device);
    } else if (device.state == State::Online && n <= 0) {
        ::close(device.fd);
        // Clearing the descriptor keeps the destructor from closing a number that may belong to
        // another socket by then.
        device.fd = -1;
        device.state = State::Dropped;
        --m_nOnline;
        ++m_nDropped;
    }
}

// Reads the result of the connect from SO_ERROR and sends the login in one call. A short send
// counts as a failure, because no unsent remainder is kept for later.
void CDeviceSwarm::onConnected(Device& device, std::uint32_t index)
{
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(device.fd, SOL_SOCKET, SO_ERROR, &error, &len);
    std::string login = loginFrame(index);
    if (error != 0 ||
        ::send(device.fd, login.data(), login.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(login.size())) {
        retry(device, index);
        return;
    }
    device.state = State::LoggingIn;
    // Interest moves from writing to reading. A connected socket is nearly always writable, so
    // keeping EPOLLOUT would wake the loop without pause.
    epoll_event event{EPOLLIN, {}};
    event.data.u32 = index;
    ::epoll_ctl(m_nEpoll, EPOLL_CTL_MOD, device.fd, &event);
}

void CDeviceSwarm::onLoginReply(Device& device)
{
    // The reply may arrive in pieces: after 10 of its 16 bytes the device stays in LoggingIn and
    // waits for more. Only the beginning is compared, so bytes after it do no harm.
    if (device.sReceived.size() < sLoginReply.size()) return;
    if (device.sReceived.compare(0, sLoginReply.size(), sLoginReply) != 0)
        throw std::runtime_error("login refused: " + device.sReceived);
    device.state = State::Online;
    // Counting from each device's own login spreads the heartbeats out as the logins were spread.
    device.nextBeat = Clock::now() + m_heartbeat;
    --m_nInFlight;
    ++m_nOnline;
}

// The listener may refuse a connection while too many wait for a worker thread: close and
// queue the device for another connect.
void CDeviceSwarm::retry(Device& device, std::uint32_t index)
{
    ::close(device.fd);
    device.fd = -1;
    device.state = State::Idle;
    --m_nInFlight;
    // The front of the queue is taken last, so devices that have not been tried yet go before this
    // one.
    m_vToStart.insert(m_vToStart.begin(), index);
}

void CDeviceSwarm::beat(Clock::time_point now)
{
    for (Device& device : m_vDevices) {
        if (device.state != State::Online || device.nextBeat > now) continue;
        ::send(device.fd, sHeartbeat.data(), sHeartbeat.size(), MSG_NOSIGNAL);
        // The next beat counts from this pass and not from the missed due time, so a late pass
        // causes no burst to catch up.
        device.nextBeat = now + m_heartbeat;
    }
}
