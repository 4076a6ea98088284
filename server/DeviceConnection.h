#ifndef PDULINK_SERVER_DEVICECONNECTION_H
#define PDULINK_SERVER_DEVICECONNECTION_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>

#include <json/value.h>

#include "DeviceOwner.h"
#include "PubFun.h"
#include "PvcChannel.h"
#include "RecvAssembler.h"
#include "SwitchChannel.h"
#include "WarnChannel.h"

class CConnectionRegistry;
class CDeviceCredentials;
class CLoginBackoff;
class CLoginGate;

// One connected device: its receive loop, login and heartbeat, the replies and reports it
// sends, and the requests the host makes of it. Owned jointly (shared_ptr): by the task that the
// TCP server runs it in, by the device map while it is logged in, and by every host request that
// looked it up, so a request that waits for a reply keeps it alive even when the device goes
// away and the loop returns.
class CDeviceConnection : public Poco::Net::TCPServerConnection,
                          public std::enable_shared_from_this<CDeviceConnection> {
public:
    // owner: where the connection registers once logged in (the listener's slot, empty at
    // unload); gate: the places of the run that accepted the socket; backoff: the listener's
    // record of refused sources. Without the last two (a connection driven by hand) nothing is
    // bounded.
    CDeviceConnection(const Poco::Net::StreamSocket& socket, CConnectionRegistry& registry,
                      const CDeviceCredentials& credentials,
                      const std::atomic<IDeviceOwner*>& owner,
                      std::shared_ptr<CLoginGate> gate = nullptr,
                      CLoginBackoff* backoff = nullptr);
    ~CDeviceConnection() override;

    // The receive loop, on a worker thread of the TCP server; returns when the connection ends.
    void run() override;
    // Any thread: shuts the socket down, so the loop's pending receive returns at once, and
    // wakes every request waiting for a reply. The descriptor itself is released with the last
    // owner. reason: what the host's offline event will say ("stopped", "replaced",
    // "disconnected"); the first close decides.
    void close(const char* reason = "stopped");
    // Why close() was called, or null while it was not.
    const char* closeReason() const { return m_pCloseReason.load(); }
    // Any thread: false once the connection was closed or its loop has ended; a request then
    // has no device to talk to.
    bool isOpen() const { return !m_bClosed && !m_bEnded; }

    // Connection thread: acts on one read of nCount bytes, as the receive loop hands it over.
    // Heartbeats, frames split across reads and warnings are told apart here; a line that holds
    // a NUL byte is dropped, the others of the read are not. After a refused login nothing more
    // is read.
    void HandleRead(const char* pData, int nCount);
    // Splits one received text into frames and acts on each in order.
    void DealWithRecvInfo(std::string text);
    // The peer's address without its port ("" when the socket has none any more): the source
    // that the run's gate counts places by.
    static std::string PeerHost(const Poco::Net::StreamSocket& socket);
    // Any thread: one send call with the bytes of data; a failure raises.
    void SendCommand(const std::string& data);
    // Connection thread: copies the identity of a login frame.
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

    // Set by a heartbeat or a login, cleared when the loop ends.
    std::atomic<bool> m_bOnline{false};
    // Identity: written on the connection's thread under m_mtxIdentity, each time before the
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

    // Returns how the loop ended without an exception: "closed" by the device, "stopped",
    // "login_timeout" or "refused".
    const char* receiveLoop();
    // The receive timeout of the next receive: the silence allowed, or less while the login
    // deadline is nearer. False when the deadline has passed.
    bool armReceiveTimeout();
    void dispatch(const std::string& command, FieldMap& fields);
    void login(FieldMap& fields);
    // Why a login is refused, or null when it is accepted.
    const char* judgeLogin(const FieldMap& fields) const;
    void refuse(const FieldMap& fields, const char* reason);
    // Registers the accepted identity and tells the host; the caller sent the reply.
    void announce();
    // Waits (at most `delay`, less when closed meanwhile) before a refused login's close.
    void holdBeforeClose(std::chrono::milliseconds delay);
    void leaveGate();
    // reason: how the loop ended, for the host's offline event.
    void finish(const char* reason);
    void shutdownQuietly();
    // The owner to report to, or null at unload.
    IDeviceOwner* owner() const { return m_owner.load(); }
    bool running() const;
    // One send of a host request: false when the connection went away meanwhile (the device
    // left, a stop, a disconnect, a newer login) or before; other failures raise.
    bool trySend(const std::string& data);

    CConnectionRegistry& m_registry;           // owned by the listener, which outlives us
    const CDeviceCredentials& m_credentials;   // likewise
    const std::atomic<IDeviceOwner*>& m_owner; // likewise
    const int m_nReadSize;                     // the settings' read size when we started
    std::unique_ptr<char[]> m_pRecvBuf;        // one read: m_nReadSize bytes
    CRecvAssembler m_assembler;                // a frame split across reads; loop thread only
    std::mutex m_mtxSend;                      // one message per send call, whoever sends
    std::atomic<bool> m_bClosed{false};        // close() was called: the loop is to end
    std::atomic<bool> m_bEnded{false};         // the loop has ended
    std::atomic<const char*> m_pCloseReason{nullptr};
    std::shared_ptr<CLoginGate> m_pGate;       // shared with the run's admission; may be null
    CLoginBackoff* m_pBackoff;                 // the listener's, which outlives us; may be null
    std::uint64_t m_nTicket = 0;               // our pre-login place in m_pGate
    Place m_ePlace;                            // loop thread only
    std::chrono::steady_clock::time_point m_loginDeadline;  // loop thread only
    bool m_bLoggedIn = false;                  // loop thread only
    bool m_bRefused = false;                   // loop thread only
    std::chrono::milliseconds m_refusalDelay{0};  // loop thread only
    mutable std::mutex m_mtxIdentity;          // the identity fields, while they are written
    std::mutex m_mtxClose;                     // wakes holdBeforeClose when close() is called
    std::condition_variable m_cvClose;
};

#endif
