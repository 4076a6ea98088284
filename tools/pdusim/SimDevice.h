#ifndef PDUSIM_SIMDEVICE_H
#define PDUSIM_SIMDEVICE_H

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SimClock.h"
#include "SimEvents.h"
#include "SimFrames.h"
#include "SimLink.h"
#include "SimOptions.h"
#include "SimTelemetry.h"
#include "SimTimers.h"

// One simulated PDU: it connects, logs in, sends heartbeats, answers "open", "close" and
// "PVC_get", keeps its eight outlets and reports them when they change, and sends warnings.
// The loop owns it and calls it for its socket's readiness and its timers; everything runs on
// the loop's one thread. The host's commands carry no line end and may come several to a read
// or one across reads, so they are cut out of the received bytes at their " END".
//
// A session is one connection; it ends with the connection, and the timers it set die with it.
class CSimDevice {
public:
    CSimDevice(std::uint32_t nIndex, const CSimOptions& options, const sockaddr_in& address,
               CSimTimers& timers, const CSimEvents& events);

    const std::string& Id() const { return m_sId; }
    bool Faulty() const { return m_bFaulty; }
    bool Online() const { return m_eState == State::Online; }
    std::uint32_t Session() const { return m_nSession; }
    const CSimLink& Link() const { return m_link; }

    // The loop's connection pacing picked this device.
    void Connect(SimTime tNow);
    void OnReadable(SimTime tNow);
    void OnWritable(SimTime tNow);
    // A timer of the current session fell due (the loop handles Reconnect itself).
    void OnTimer(SimTimer eKind, SimTime tNow);

    // On demand, from the control channel; false when the device is not online.
    bool SendWarning(char cCode, const CSimFrames::Items& items, SimTime tNow);
    bool SendReport(SimTime tNow);
    bool Disconnect(SimTime tNow);
    // The run is over: an orderly close, no reconnect.
    void Stop();

private:
    enum class State { Idle, Connecting, LoggingIn, Online };
    struct PENDING_ST {
        SimTime tDue;
        std::string sCommand;
        int nMask;
    };

    void connected(SimTime tNow);
    void loginWait();
    void loggedIn(SimTime tNow);
    void takeInput(SimTime tNow);
    void takeCommand(std::string frame, SimTime tNow);
    void answer(const std::string& command, int nMask, SimTime tNow);
    void answerDue(SimTime tNow);
    void heartbeat(SimTime tNow);
    void scheduledWarning(SimTime tNow);
    void send(const std::string& body, bool bLogin = false);
    void lost(const std::string& reason, SimTime tNow);
    void pump(SimTime tNow);
    void schedule(SimTime tWhen, SimTimer eKind);
    std::string faultNote() const;

    std::uint32_t m_nIndex;
    std::string m_sId;
    const CSimOptions& m_options;
    const sockaddr_in& m_address;
    CSimTimers& m_timers;
    const CSimEvents& m_events;
    bool m_bFaulty;

    State m_eState = State::Idle;
    std::uint32_t m_nSession = 0;
    CSimLink m_link;
    std::string m_sIn;                  // received bytes not yet taken as a frame
    std::vector<PENDING_ST> m_pending;  // delayed answers, in the order they fall due
    bool m_bWriteArmed = false;         // a Write timer of this session is set
    int m_nOnMask = 0;                  // outlets on; kept across reconnects, as by a real PDU
    int m_nWarnings = 0;                // scheduled warnings sent, numbered in their "n" item
    CSimTelemetry m_telemetry;
};

#endif
