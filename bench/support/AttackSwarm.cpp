/*
 * Puts steady hostile load on a loopback service from one epoll thread, with long-held idle
 * connections and single login attempts at a set rate. Both kinds share one vector of slots, and
 * the slot index travels in each epoll event. A slot is filled by dial, advanced by onEvent and
 * emptied by drop. Guess slots are recycled through a free list, while idle slots are dialled
 * again by the loop. The flags and counters are atomic because other threads use them while the
 * loop runs.
 */
#include "AttackSwarm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "BenchDevice.h"

namespace {
using Clock = std::chrono::steady_clock;
// Guess connections under way at once: bounds the attacker's descriptors.
constexpr std::size_t nMaxGuessesInFlight = 4000;
constexpr auto nHeartbeat = std::chrono::seconds(2);
constexpr auto nRedialAfter = std::chrono::seconds(1);
}  // namespace

CAttackSwarm::CAttackSwarm(std::uint16_t port, int nIdle, std::vector<std::string> idleSources,
                           int nGuessesPerSecond, std::string guessSource)
    : m_nPort(port),
      m_nIdle(nIdle),
      m_vIdleSources(std::move(idleSources)),
      m_nGuessesPerSecond(nGuessesPerSecond),
      m_sGuessSource(std::move(guessSource)),
      m_sGuess(CBenchDevice::Frame(
                   "login id='victim' type='1' device='x' user='ops' password='guess'") +
               "\n"),
      m_vConnections(static_cast<std::size_t>(nIdle) + nMaxGuessesInFlight)
{
    m_nEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_nEpoll < 0) throw std::runtime_error("epoll_create1 failed");
    // Pushed from the highest index down, so that pop_back hands out the lowest first: with nIdle
    // 2, slot 2 is the first guess slot.
    for (std::size_t i = m_vConnections.size(); i > static_cast<std::size_t>(nIdle); --i)
        m_vFreeGuessSlots.push_back(i - 1);
    // Started last, since run uses the epoll descriptor and the free list at once.
    m_thread = std::thread([this] { run(); });
}

CAttackSwarm::~CAttackSwarm()
{
    // The join comes before the drops, because the slots belong to the loop thread until it has
    // ended.
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    for (std::size_t i = 0; i < m_vConnections.size(); ++i) drop(i);
    ::close(m_nEpoll);
}

void CAttackSwarm::run()
{
    std::vector<epoll_event> events(1024);
    auto last = Clock::now();
    auto lastBeat = last;
    double dTokens = 0;
    while (!m_bStop) {
        if (m_bPaused) {
            for (std::size_t i = 0; i < m_vConnections.size(); ++i) drop(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Moving last forward keeps the time spent paused from earning guesses.
            last = Clock::now();
            continue;
        }
        const auto now = Clock::now();
        // Each token pays for one guess: at 200 per second, a pass 10 ms after the previous one
        // adds 2. Fractions carry over to the next pass.
        dTokens += std::chrono::duration<double>(now - last).count() * m_nGuessesPerSecond;
        last = now;
        while (dTokens >= 1.0 && !m_vFreeGuessSlots.empty()) {
            std::size_t slot = m_vFreeGuessSlots.back();
            m_vFreeGuessSlots.pop_back();
            m_vConnections[slot].bGuess = true;
            ++m_nGuessDials;
            dial(slot);
            dTokens -= 1.0;
        }
        if (dTokens > m_nGuessesPerSecond) dTokens = m_nGuessesPerSecond;  // no catch-up burst
        for (int i = 0; i < m_nIdle; ++i) {
            Connection& c = m_vConnections[static_cast<std::size_t>(i)];
            // A slot never used has redial at the clock's epoch, so the first pass dials the idle
            // slots without waiting.
            if (c.fd < 0 && c.redial <= now) {
                // Spreads the slots over the sources in turn: with 3 sources, slot 4 uses source
                // 1.
                c.nSource = i % static_cast<int>(m_vIdleSources.size());
                dial(static_cast<std::size_t>(i));
            }
        }
        if (now - lastBeat >= nHeartbeat) {
            heartbeat();
            lastBeat = now;
        }
        // The 1 ms timeout keeps tokens, redials and heartbeats moving when no socket has an
        // event.
        int n = ::epoll_wait(m_nEpoll, events.data(), static_cast<int>(events.size()), 1);
        for (int i = 0; i < n; ++i) onEvent(events[i].data.u64, events[i].events);
    }
}

void CAttackSwarm::dial(std::size_t slot)
{
    Connection& c = m_vConnections[slot];
    c.bConnected = false;
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
        c.redial = Clock::now() + nRedialAfter;
        // Returned to the list here because drop does nothing for a slot without a descriptor.
        if (c.bGuess) m_vFreeGuessSlots.push_back(slot);
        return;
    }
    linger reset{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // Leaves the choice of local port to connect, so that bind fixes only the source address and
    // does not reserve a port.
    int one = 1;
    ::setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    const std::string& source = c.bGuess ? m_sGuessSource : m_vIdleSources[static_cast<std::size_t>(c.nSource)];
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    ::bind(c.fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_nPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ++m_nDials;
    // On a non-blocking socket EINPROGRESS is the normal case; the outcome arrives later as an
    // epoll event.
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
        errno != EINPROGRESS) {
        drop(slot);
        return;
    }
    epoll_event event{EPOLLIN | EPOLLOUT | EPOLLRDHUP, {}};
    event.data.u64 = slot;
    ::epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, c.fd, &event);
}

void CAttackSwarm::drop(std::size_t slot)
{
    Connection& c = m_vConnections[slot];
    // Lets callers sweep over every slot, and keeps a guess slot from entering the free list
    // twice.
    if (c.fd < 0) return;
    ::close(c.fd);
    c.fd = -1;
    // Undoes the count made in onEvent, which happens only once an idle connection is established.
    if (c.bConnected && !c.bGuess) --m_nIdleOpen;
    c.bConnected = false;
    c.redial = Clock::now() + nRedialAfter;
    if (c.bGuess && !m_bStop) m_vFreeGuessSlots.push_back(slot);
}

void CAttackSwarm::onEvent(std::size_t slot, std::uint32_t events)
{
    Connection& c = m_vConnections[slot];
    if (c.fd < 0) return;
    if (events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
        drop(slot);
        return;
    }
    if ((events & EPOLLOUT) && !c.bConnected) {
        c.bConnected = true;
        // EPOLLOUT has done its work by reporting the connect. Left on, a writable socket would
        // wake every epoll_wait.
        epoll_event event{EPOLLIN | EPOLLRDHUP, {}};
        event.data.u64 = slot;
        ::epoll_ctl(m_nEpoll, EPOLL_CTL_MOD, c.fd, &event);
        if (c.bGuess) {
            if (::send(c.fd, m_sGuess.data(), m_sGuess.size(), MSG_NOSIGNAL) > 0) ++m_nGuesses;
        } else {
            ++m_nIdleOpen;
            ::send(c.fd, "S\n", 2, MSG_NOSIGNAL);
        }
    }
    if (events & EPOLLIN) {
        char buf[256];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        // The bytes read are discarded; what counts is whether the peer has closed or the socket
        // has failed.
        if (n == 0 || (n < 0 && errno != EAGAIN)) drop(slot);
    }
}

void CAttackSwarm::heartbeat()
{
    for (int i = 0; i < m_nIdle; ++i) {
        const Connection& c = m_vConnections[static_cast<std::size_t>(i)];
        if (c.fd >= 0 && c.bConnected) ::send(c.fd, "S\n", 2, MSG_NOSIGNAL);
    }
}
