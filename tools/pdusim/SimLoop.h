#ifndef PDUSIM_SIMLOOP_H
#define PDUSIM_SIMLOOP_H

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "SimClock.h"
#include "SimControl.h"
#include "SimDevice.h"
#include "SimEvents.h"
#include "SimOptions.h"
#include "SimTimers.h"

struct epoll_event;

// The one thread of the simulator: a single epoll set holds every device's socket, the signal
// descriptor and standard input, and one heap holds every device's timers, so one process
// simulates thousands of devices. Connections are started at a bounded rate (a tenth of a
// second's worth at a time), so thousands of devices do not overrun the host's listen backlog.
class CSimLoop {
public:
    CSimLoop(const CSimOptions& options, const CSimEvents& events);
    ~CSimLoop();
    CSimLoop(const CSimLoop&) = delete;
    CSimLoop& operator=(const CSimLoop&) = delete;

    // Runs until the duration has passed, SIGINT or SIGTERM has arrived or "quit" was read,
    // then closes every connection. Returns the exit status: 0, or 1 when setting up failed.
    int Run();

private:
    // What the epoll set holds for one device, so it is told of changes only.
    struct WATCH_ST {
        int nFd = -1;
        unsigned nGeneration = 0;
        std::uint32_t nEvents = 0;
    };

    bool open(std::string& sError);
    bool resolve(std::string& sError);
    bool raiseFileLimit(std::string& sError) const;
    bool watchSignals(std::string& sError);
    void watchStdin();
    void turn(SimTime tDeadline);
    void onEvent(const epoll_event& event, SimTime tNow);
    void onDevice(std::uint32_t nIndex, unsigned nGeneration, std::uint32_t nEvents,
                  SimTime tNow);
    void onStdin(SimTime tNow);
    void runTimers(SimTime tNow);
    void paceConnects(SimTime tNow);
    int waitMs(SimTime tNow, SimTime tDeadline) const;
    void watch(std::uint32_t nIndex);

    const CSimOptions& m_options;
    const CSimEvents& m_events;
    sockaddr_in m_address{};
    CSimTimers m_timers;
    CSimControl::Devices m_devices;
    std::unique_ptr<CSimControl> m_pControl;   // made once the devices exist
    std::vector<WATCH_ST> m_watch;
    std::deque<std::uint32_t> m_connectQueue;  // devices waiting for their turn to connect
    double m_dConnectCredit;                   // connections that may start now
    SimTime m_tLastPace{};
    int m_nEpoll = -1;
    int m_nSignalFd = -1;
    bool m_bStdin = false;
    bool m_bRunning = true;
};

#endif
