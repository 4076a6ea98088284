/*
 * Drives the whole simulation from one thread. Run sets everything up, then repeats turn, which
 * waits in epoll, hands events to the devices, fires due timers and starts queued connections, in
 * that order. Devices change their links themselves, so each path that calls into a device is
 * followed by watch, which brings the epoll set in line with the link. First connects and
 * reconnects share one queue, and a credit that grows with time limits how fast it empties.
 */
#include "SimLoop.h"

#include <netdb.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {
// The two highest 64-bit values mark the descriptors that are not devices. A device tag has its
// index in the low half, and indices stay far below these values.
constexpr std::uint64_t nSignalTag = ~std::uint64_t{0};
constexpr std::uint64_t nStdinTag = nSignalTag - 1;
constexpr int nMaxEvents = 256;
constexpr int nIdleWaitMs = 1000;
// Descriptors the process needs beside one per device.
constexpr rlim_t nSpareFiles = 32;

// Index 3 with generation 2 gives 0x0000000200000003; onEvent takes the halves apart again, so the
// layout must change in both places.
std::uint64_t deviceTag(std::uint32_t nIndex, unsigned nGeneration)
{
    return (std::uint64_t{nGeneration} << 32) | nIndex;
}

// A rate of 200 a second allows 20 connections at once. At a rate of 5 a tenth of a second is
// worth only 0.5, and the floor of 1 is needed for the credit ever to reach a whole connection.
double burst(const CSimOptions& options) { return std::max(1.0, options.m_nConnectRate / 10.0); }
}  // namespace

CSimLoop::CSimLoop(const CSimOptions& options, const CSimEvents& events)
    : m_options(options), m_events(events), m_dConnectCredit(burst(options))
{
}

CSimLoop::~CSimLoop()
{
    if (m_nSignalFd >= 0) ::close(m_nSignalFd);
    if (m_nEpoll >= 0) ::close(m_nEpoll);
}

int CSimLoop::Run()
{
    std::string sError;
    if (!open(sError)) {
        CSimEvents::Error("%s", sError.c_str());
        return 1;
    }
    std::size_t nFaulty = std::count_if(m_devices.begin(), m_devices.end(),
                                        [](const auto& d) { return d->Faulty(); });
    m_events.Note("pdusim: %d device%s for %s:%d, %zu with faults", m_options.m_nCount,
                  m_options.m_nCount == 1 ? "" : "s", m_options.m_sHost.c_str(),
                  m_options.m_nPort, nFaulty);
    SimTime tStart = SimClock::now();
    // A duration of 0 becomes the largest time point, which waitMs also recognises as no deadline.
    SimTime tDeadline = m_options.m_nDurationMs > 0 ? tStart + SimMs(m_options.m_nDurationMs)
                                                    : SimTime::max();
    m_tLastPace = tStart;
    while (m_bRunning && SimClock::now() < tDeadline) turn(tDeadline);
    for (auto& device : m_devices) device->Stop();
    m_events.Note("pdusim: stopped");
    return 0;
}

// The steps depend on each other: the epoll set must exist before signals and standard input are
// added, m_watch needs an entry per device before the first watch call, and the control object is
// made over the filled device list.
bool CSimLoop::open(std::string& sError)
{
    if (!resolve(sError) || !raiseFileLimit(sError)) return false;
    m_nEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_nEpoll < 0 || !watchSignals(sError)) {
        // An empty text means epoll_create1 failed, since watchSignals writes its own message.
        if (sError.empty()) sError = std::string("epoll: ") + std::strerror(errno);
        return false;
    }
    watchStdin();
    auto nCount = static_cast<std::uint32_t>(m_options.m_nCount);
    for (std::uint32_t i = 0; i < nCount; ++i) {
        m_devices.push_back(
            std::make_unique<CSimDevice>(i, m_options, m_address, m_timers, m_events));
        m_connectQueue.push_back(i);
    }
    m_watch.resize(nCount);
    m_pControl = std::make_unique<CSimControl>(m_devices);
    return true;
}

bool CSimLoop::resolve(std::string& sError)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = ::getaddrinfo(m_options.m_sHost.c_str(), nullptr, &hints, &result);
    if (rc != 0 || !result) {
        sError = "cannot resolve " + m_options.m_sHost + ": " + ::gai_strerror(rc);
        return false;
    }
    // The hints ask for IPv4, so the first result can be read as sockaddr_in. The lookup got no
    // service name, and the port is therefore filled in here, in network byte order.
    m_address = *reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    m_address.sin_port = htons(static_cast<std::uint16_t>(m_options.m_nPort));
    ::freeaddrinfo(result);
    return true;
}

bool CSimLoop::raiseFileLimit(std::string& sError) const
{
    // For 1000 devices this is 1032. The soft limit can rise no further than the hard one, so the
    // limit is read back below and that value decides.
    rlim_t nNeeded = static_cast<rlim_t>(m_options.m_nCount) + nSpareFiles;
    rlimit stLimit{};
    if (::getrlimit(RLIMIT_NOFILE, &stLimit) == 0 && stLimit.rlim_cur < nNeeded) {
        stLimit.rlim_cur = std::min(nNeeded, stLimit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &stLimit);
    }
    if (::getrlimit(RLIMIT_NOFILE, &stLimit) == 0 && stLimit.rlim_cur >= nNeeded) return true;
    sError = std::to_string(m_options.m_nCount) + " devices need " + std::to_string(nNeeded) +
             " open files; the limit is " + std::to_string(stLimit.rlim_cur) + " (ulimit -n)";
    return false;
}

// SIGINT and SIGTERM arrive as readable data, so a stop request is handled between two events
// like anything else. A closed standard output must not kill the process either.
bool CSimLoop::watchSignals(std::string& sError)
{
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked signals stay pending for the signalfd. Left unblocked, they would take their default
    // action and end the process before the devices are stopped.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    m_nSignalFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = nSignalTag;
    if (m_nSignalFd < 0 || ::epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, m_nSignalFd, &event) != 0) {
        sError = std::string("signals: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// A terminal or a pipe can be polled; a regular file or /dev/null cannot, and then there is no
// control channel (a file of commands would all be read before any device is online).
void CSimLoop::watchStdin()
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = nStdinTag;
    // A failure here is no setup error; the simulation runs on without commands.
    m_bStdin = ::epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, STDIN_FILENO, &event) == 0;
    struct stat st{};
    if (!m_bStdin && ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode))
        CSimEvents::Error("standard input is a file, not a pipe: no control channel");
}

void CSimLoop::turn(SimTime tDeadline)
{
    epoll_event events[nMaxEvents];
    int n = ::epoll_wait(m_nEpoll, events, nMaxEvents, waitMs(SimClock::now(), tDeadline));
    if (n < 0 && errno != EINTR) {
        CSimEvents::Error("epoll_wait: %s", std::strerror(errno));
        m_bRunning = false;
        return;
    }
    // Read again after the wait, which may have lasted up to a second. All events, timers and
    // connects of this turn share this time. When a signal handler interrupts the wait, n is -1,
    // the loop is skipped and the timers still run.
    SimTime tNow = SimClock::now();
    for (int i = 0; i < n && m_bRunning; ++i) onEvent(events[i], tNow);
    runTimers(tNow);
    paceConnects(tNow);
}

void CSimLoop::onEvent(const epoll_event& event, SimTime tNow)
{
    if (event.data.u64 == nSignalTag) {
        signalfd_siginfo info{};
        if (::read(m_nSignalFd, &info, sizeof info) == sizeof info)
            m_events.Note("pdusim: signal %u, stopping", info.ssi_signo);
        m_bRunning = false;
    } else if (event.data.u64 == nStdinTag) {
        onStdin(tNow);
    } else {
        onDevice(static_cast<std::uint32_t>(event.data.u64 & 0xFFFFFFFFu),
                 static_cast<unsigned>(event.data.u64 >> 32), event.events, tNow);
    }
}

void CSimLoop::onDevice(std::uint32_t nIndex, unsigned nGeneration, std::uint32_t nEvents,
                        SimTime tNow)
{
    CSimDevice& device = *m_devices[nIndex];
    // An event for a socket the device has closed since, whatever descriptor it has now.
    auto current = [&] {
        // An event collected earlier in the same batch may belong to a socket that was closed and
        // replaced meanwhile; the generation tells them apart.
        return device.Link().IsOpen() && device.Link().Generation() == nGeneration;
    };
    if (!current()) return;
    if (device.Link().Connecting()) {
        // A failed connect may be reported as an error or hangup, so these also lead to
        // OnWritable, where the outcome can be fetched.
        if (nEvents & (EPOLLOUT | EPOLLERR | EPOLLHUP)) device.OnWritable(tNow);
    } else {
        if (nEvents & (EPOLLIN | EPOLLERR | EPOLLHUP)) device.OnReadable(tNow);
        // OnReadable may have closed the link, so it is tested a second time before writing.
        if ((nEvents & EPOLLOUT) && current()) device.OnWritable(tNow);
    }
    watch(nIndex);
}

void CSimLoop::onStdin(SimTime tNow)
{
    char buf[4096];
    // One read per event, because standard input is not set to non-blocking and a second read
    // could stall every device. The bytes may end in the middle of a line and are passed on as
    // they came.
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
        ::epoll_ctl(m_nEpoll, EPOLL_CTL_DEL, STDIN_FILENO, nullptr);
        m_bStdin = false;
        return;
    }
    if (!m_pControl->Take(std::string(buf, static_cast<std::size_t>(n)), tNow)) m_bRunning = false;
    // A command can address all devices, so every link is compared with what epoll holds.
    for (std::uint32_t i = 0; i < m_devices.size(); ++i) watch(i);
}

void CSimLoop::runTimers(SimTime tNow)
{
    CSimTimers::Entry entry{};
    while (m_timers.PopDue(tNow, entry)) {
        CSimDevice& device = *m_devices[entry.nDevice];
        // A timer set in an earlier session of the device has lost its meaning and is dropped here
        // instead of being searched for in the heap.
        if (entry.nSession != device.Session()) continue;
        // Reconnects join the queue rather than connecting here, so many devices dropped together
        // still come back at the limited rate.
        if (entry.eKind == SimTimer::Reconnect)
            m_connectQueue.push_back(entry.nDevice);
        else
            device.OnTimer(entry.eKind, tNow);
        watch(entry.nDevice);
    }
}

void CSimLoop::paceConnects(SimTime tNow)
{
    double dSeconds = std::chrono::duration<double>(tNow - m_tLastPace).count();
    m_tLastPace = tNow;
    // At a rate of 200, 50 ms add 10 credits. The cap of one burst keeps a long quiet time from
    // being saved up and spent in one rush.
    m_dConnectCredit =
        std::min(burst(m_options), m_dConnectCredit + dSeconds * m_options.m_nConnectRate);
    while (m_dConnectCredit >= 1.0 && !m_connectQueue.empty()) {
        std::uint32_t nIndex = m_connectQueue.front();
        m_connectQueue.pop_front();
        m_devices[nIndex]->Connect(tNow);
        watch(nIndex);
        m_dConnectCredit -= 1.0;
    }
}

int CSimLoop::waitMs(SimTime tNow, SimTime tDeadline) const
{
    int nWait = m_timers.WaitMs(tNow, nIdleWaitMs);
    if (!m_connectQueue.empty()) {
        // With a credit of 0.4 at a rate of 200 the missing 0.6 takes 3 ms, and one more covers
        // the truncation: 4 ms. Before the first turn the credit is already full, the result is
        // negative, and the floor makes it 1 ms.
        double dMs = (1.0 - m_dConnectCredit) * 1000.0 / m_options.m_nConnectRate;
        nWait = std::min(nWait, std::max(1, static_cast<int>(dMs) + 1));
    }
    if (tDeadline != SimTime::max()) {
        // Rounded up, so 0.4 ms left waits 1 ms instead of spinning with a wait of 0. A deadline
        // already passed gives 0.
        auto nLeft = std::chrono::ceil<SimMs>(tDeadline - tNow).count();
        nWait = static_cast<int>(std::clamp<long long>(nLeft, 0, nWait));
    }
    return nWait;
}

// Closing a socket takes it out of the epoll set by itself (no descriptor is ever duplicated),
// so a closed link only needs forgetting; a new socket is added, a changed interest modified.
void CSimLoop::watch(std::uint32_t nIndex)
{
    const CSimLink& link = m_devices[nIndex]->Link();
    WATCH_ST& watched = m_watch[nIndex];
    if (!link.IsOpen()) {
        watched = WATCH_ST{};
        return;
    }
    // An idle socket is nearly always writable, so EPOLLOUT is asked for just while connecting or
    // after a full buffer; otherwise epoll_wait would return at once each time. Connecting comes
    // first because WantsWritable is true then as well.
    std::uint32_t nEvents = link.Connecting()      ? EPOLLOUT
                            : link.WantsWritable() ? EPOLLIN | EPOLLOUT
                                                   : EPOLLIN;
    epoll_event event{};
    event.events = nEvents;
    event.data.u64 = deviceTag(nIndex, link.Generation());
    // A new socket can get the same descriptor number as the closed one, which epoll has already
    // forgotten. Comparing the generation too leads to an add, where a modify would fail.
    bool bNew = watched.nFd != link.Fd() || watched.nGeneration != link.Generation();
    if (!bNew && watched.nEvents == nEvents) return;
    if (::epoll_ctl(m_nEpoll, bNew ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, link.Fd(), &event) != 0)
        CSimEvents::Error("epoll_ctl: %s", std::strerror(errno));
    watched = WATCH_ST{link.Fd(), link.Generation(), nEvents};
}
