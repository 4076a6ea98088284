#ifndef PDULINK_SERVER_DEVICECONNECTION_H
#define PDULINK_SERVER_DEVICECONNECTION_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "DeviceOwner.h"
#include "EventLoop.h"
#include "LoopHandler.h"
#include "PubFun.h"
#include "PvcChannel.h"
#include "RecvAssembler.h"
#include "SerialWork.h"
#include "SwitchChannel.h"
#include "WarnChannel.h"

class CConnectionRegistry;
class CDeviceCredentials;
class CLoginBackoff;
class CLoginGate;
class CWorkerPool;

// One connected device: login and heartbeat, its deadlines, the replies and reports it sends,
// and the requests the host makes of it. Served by an event loop, which watches its descriptor (one event at a time, re-armed
// after each read) and keeps its deadlines, and by the worker pool, which runs its reads and
// everything they call, the host's callbacks included, one piece of work at a time (CSerialWork):
// the device's next frames wait while its callback runs, other devices' go on.
//
// Owned jointly (shared_ptr): by the registry from accept until its end, by the device map while
// it is logged in, by the worker task that serves it and by every host request that looked it
// up, so a request that waits for a reply keeps it alive even when the device goes away. The
// loop holds it only weakly. The descriptor is closed by the last owner, in the destructor, so
// it can never be reused while a request still sends on it.
class CDeviceConnection : public CLoopHandler,
                          public std::enable_shared_from_this<CDeviceConnection> {
public:
    // The loop, the pool, the registry, the credentials and the owner's slot are the
    // listener's, which outlives every connection. owner: where the connection registers once
    // logged in (empty at unload); gate: the places of the run that accepted it; backoff: the
    // listener's record of refused sources. Without the last two (a connection driven by hand,
    // never started) nothing is bounded. fd: the accepted socket, non-blocking, now this
    // connection's; peer: its address with the port; source: without.
    struct Serving {
        CEventLoop& loop;
        CWorkerPool& pool;
        CConnectionRegistry& registry;
        const CDeviceCredentials& credentials;
        const std::atomic<IDeviceOwner*>& owner;
        std::shared_ptr<CLoginGate> gate;
        CLoginBackoff* backoff;
    };
    CDeviceConnection(int fd, std::string peer, std::string source, const Serving& serving);
    ~CDeviceConnection() override;

    // Acceptor: joins the registry and starts being watched; on failure it ends at once.
    void start();
    // Loop thread.
    void onEvents(std::uint32_t events) override;
    void onDeadline(Clock::time_point when) override;

    // Any thread: shuts the socket down (the device sees the end at once), wakes every request
    // waiting for a reply and has the connection end on a worker; nothing here waits. The
    // descriptor itself is released with the last owner. reason: what the host's offline
    // event will say ("stopped", "replaced", "disconnected"); the first close decides.
    void close(const char* reason = "stopped");
    // Why close() was called, or null while it was not.
    const char* closeReason() const { return m_pCloseReason.load(); }
    // Any thread: false once the connection was closed or has ended; a request then has no
    // device to talk to.
    bool isOpen() const { return !m_bClosed && !m_bEnded; }

    // Worker: acts on one read of nCount bytes. Heartbeats, frames split across reads and
    // warnings are told apart here; a line that holds a NUL byte is dropped, the others of the
    // read are not. After a refused login nothing more is read; after a login that waits for a
    // slot, the rest of the read waits with it.
    void HandleRead(const char* pData, int nCount);
    // Splits one received text into frames and acts on each in order.
    void DealWithRecvInfo(std::string text);
    // Any thread: sends the bytes of data as one message (one writer at a time), waiting at
    // most the send timeout for the device to take them; a failure raises (a timeout as
    // Poco::TimeoutException, a socket error as Poco's network exception).
    void SendCommand(const std::string& data);
    // Worker: copies the identity of a login frame.
    void SetBaseInfo(FieldMap& fields);
    // Any thread: the device's entry in the device list.
    Json::Value Describe() const;

    // Host requests, each on the caller's thread; the channels keep the turns, the waits and
    // the timeouts. Result codes as the exported functions return them.
    // Switches the outlets of nMask on (bOpen) or off and waits for the device's confirmation.
    int Switch(bool bOpen, int nMask);
    // Asks for a telemetry report and waits for it; json receives the report's document.
    int RequestTelemetry(std::string& json);
    // Asks for a telemetry report that goes to callback, and every report after it.
    int FollowTelemetry(pdu_callback_t callback);
    // The host's warning callback for this connection; a later one replaces it.
    int SetWarningCallback(pdu_callback_t callback);


    // Set by a heartbeat or a login, cleared when the connection ends.
    std::atomic<bool> m_bOnline{false};
    // Identity: written by the connection's worker under m_mtxIdentity, each time before the
    // connection registers under it; other threads read it through Describe() (m_sIp is set
    // once, before the connection is shared).
    std::string m_sType;
    std::string m_sId;
    std::string m_sIp;
    std::string m_sDevice;
    std::string m_sUser;
    // The identifier the device map holds this connection under, empty while none; written by
    // the manager under muDevice.
    std::string m_sRegisteredId;

    CSwitchChannel m_switch;  // outlet states and switch confirmations
    CPvcChannel m_pvc;        // telemetry reports and requests
    CWarnChannel m_warn;      // the device's warnings and the host's warning callback

private:
    // Where the connection stands with its run's gate.
    enum class Place { None, PreLogin, Device };
    // What the loop is waiting for on the connection's behalf.
    enum class Wait {
        Reading,  // the descriptor is armed: silence and login deadlines run
        Busy,     // a worker serves it; the next arming starts the silence anew
        Parked,   // a login waits for a device slot; nothing is read; its deadline runs
        Refused,  // a refused login: nothing more is read until the close
        Ended
    };
    // Kinds of work for the serial worker task.
    enum : unsigned { kRead = 1, kClose = 2, kDeadline = 4, kResume = 8, kFail = 16 };
    enum class Resumed { No, Granted, Denied };

    void request(unsigned bits);
    // Loop thread: true when the waiting bytes were one heartbeat, now taken.
    // Loop thread, holding the connection's work: handles a read that calls no host code.
    bool takeQuietRead(std::uint32_t events);
    // No host code is called for a read of these bytes (the run log is off too).
    bool isQuiet(std::string_view text) const;
    // Runs `bits` and whatever was asked for meanwhile.
    void drain(unsigned bits);
    void runWork(unsigned bits);
    // One receive and what it brings; returns with the next wait set.
    void readOnce();
    // After a read or a resumed login: what comes next, by how the frames left it.
    void afterFrames();
    void arm();
    // The deadline of the current wait; max() when none runs. The caller holds m_mtxWait.
    Clock::time_point dueLocked() const;
    // Makes sure the loop calls back by dueLocked(); the caller holds m_mtxWait.
    void scheduleLocked();
    void deadlinePassed();
    void resumeLogin();
    void dispatch(const std::string& command, FieldMap& fields);
    void login(FieldMap& fields);
    // Accepted and with its slot: reply, register and tell the host.
    void completeLogin(FieldMap& fields);
    // Why a login is refused, or null when it is accepted.
    const char* judgeLogin(const FieldMap& fields) const;
    void refuse(const FieldMap& fields, const char* reason);
    // Registers the accepted identity and tells the host; the caller sent the reply.
    void announce();
    void leaveGate();
    // reason: how the connection ended, for the host's offline event; a close decides first.
    void end(const char* reason);
    void waitWritable(Clock::time_point deadline);
    void finish(const char* reason);
    void shutdownQuietly();
    // The owner to report to, or null at unload.
    IDeviceOwner* owner() const { return m_owner.load(); }
    bool running() const;
    // One send of a host request: false when the connection went away meanwhile (the device
    // left, a stop, a disconnect, a newer login) or before; other failures raise.
    bool trySend(const std::string& data);

    const int m_nFd;                           // owned; closed by the destructor
    const std::string m_sPeer;                 // address and port, for the log
    CEventLoop& m_loop;                        // the listener's, which outlives us
    CWorkerPool& m_pool;                       // likewise
    CConnectionRegistry& m_registry;           // likewise
    const CDeviceCredentials& m_credentials;   // likewise
    const std::atomic<IDeviceOwner*>& m_owner; // likewise
    CLoginBackoff* m_pBackoff;                 // likewise; may be null
    std::shared_ptr<CLoginGate> m_pGate;       // shared with the run's admission; may be null
    const int m_nReadSize;                     // the settings' read size when we started
    const std::chrono::milliseconds m_silence;   // likewise, the silence allowed
    const std::chrono::milliseconds m_sendWait;  // likewise, a send's longest wait
    CEventLoop::Token m_nToken = 0;            // our name in m_loop; set by start()
    CSerialWork m_work;                        // one worker at a time
    int m_nPeekError = 0;  // an error the loop's look took; handed over with the read request
    CRecvAssembler m_assembler;                // a frame split across reads; worker only
    std::mutex m_mtxSend;                      // one message per send call, whoever sends
    std::atomic<bool> m_bClosed{false};        // close() was called: the connection is to end
    std::atomic<bool> m_bEnded{false};         // finish() has begun
    std::atomic<const char*> m_pCloseReason{nullptr};
    std::uint64_t m_nTicket = 0;               // our pre-login place in m_pGate
    Place m_ePlace;                            // worker only
    const Clock::time_point m_loginDeadline;
    std::atomic<bool> m_bLoggedIn{false};      // written by the worker; the loop reads it
    bool m_bRefused = false;                   // worker only
    std::chrono::milliseconds m_refusalDelay{0};  // worker only
    std::atomic<Resumed> m_eResumed{Resumed::No};  // how the gate answered a parked login
    // A parked login's fields, owned; worker only.
    std::vector<std::pair<std::string, std::string>> m_parkedLogin;
    std::string m_sParkedRest;                 // the frames after it in the same read
    bool m_bParking = false;                   // the login being handled was parked; worker only
    mutable std::mutex m_mtxIdentity;          // the identity fields, while they are written

    // The wait, and the deadline the loop will call back at, are shared with the loop thread.
    std::mutex m_mtxWait;
    Wait m_eWait = Wait::Busy;                          // guarded by m_mtxWait
    Clock::time_point m_armedAt;                        // guarded by m_mtxWait
    Clock::time_point m_closeAt;                        // guarded by m_mtxWait
    Clock::time_point m_scheduled = Clock::time_point::max();  // guarded by m_mtxWait
};

#endif
