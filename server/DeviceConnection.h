#ifndef PDULINK_SERVER_DEVICECONNECTION_H
#define PDULINK_SERVER_DEVICECONNECTION_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>

#include <json/value.h>

#include "PubFun.h"
#include "PvcChannel.h"
#include "RecvAssembler.h"
#include "SwitchChannel.h"
#include "WarnChannel.h"

class CConnectionRegistry;
class CDeviceCredentials;

// One connected device: its receive loop, login and heartbeat, and the replies and reports it
// sends. Owned jointly (shared_ptr): by the task that the TCP server runs it in, by the device
// map while it is logged in, and by every host request that looked it up, so a request that
// waits for a reply keeps it alive even when the device goes away and the loop returns.
class CDeviceConnection : public Poco::Net::TCPServerConnection,
                          public std::enable_shared_from_this<CDeviceConnection> {
public:
    CDeviceConnection(const Poco::Net::StreamSocket& socket, CConnectionRegistry& registry,
                      const CDeviceCredentials& credentials);
    ~CDeviceConnection() override;

    // The receive loop, on a worker thread of the TCP server; returns when the connection ends.
    void run() override;
    // Any thread: shuts the socket down, so the loop's pending receive returns at once. The
    // descriptor itself is released with the last owner.
    void close();

    // Splits one received text into frames and acts on each in order.
    void DealWithRecvInfo(std::string text);
    // Any thread: one send call with the bytes of data; a failure raises.
    void SendCommand(const std::string& data);
    // Copies the identity of a login frame; the caller holds muDevice.
    void SetBaseInfo(FieldMap& fields);
    // The device's entry in the device list; the caller holds muDevice.
    Json::Value Describe() const;

    // Host thread: sends a finished "open" or "close" frame. Returns 0; a failure raises.
    int OpenSwitch(std::string frame);

    // Set by a heartbeat or a login, cleared when the loop ends.
    std::atomic<bool> m_bOnline{false};
    // Identity: written on the connection's thread while muDevice is held; host threads read it
    // under muDevice.
    std::string m_sType;
    std::string m_sId;
    std::string m_sIp;
    std::string m_sDevice;
    std::string m_sUser;

    CSwitchChannel m_switch;  // outlet states and switch confirmations
    CPvcChannel m_pvc;        // telemetry reports and requests
    CWarnChannel m_warn;      // the device's warnings and the host's warning callback

private:
    // Returns how the loop ended without an exception: "closed" by the device or "stopped".
    const char* receiveLoop();
    void handleRead(int nCount);
    void dispatch(const std::string& command, FieldMap& fields);
    void login(FieldMap& fields);
    // reason: how the loop ended, for the host's offline event.
    void finish(const char* reason);
    void shutdownQuietly();

    CConnectionRegistry& m_registry;           // owned by the listener, which outlives us
    const CDeviceCredentials& m_credentials;   // likewise
    std::unique_ptr<char[]> m_pRecvBuf;        // g_nMaxRecvSize bytes and a NUL
    CRecvAssembler m_assembler;                // a frame split across reads; loop thread only
    std::mutex m_mtxSend;                      // one message per send call, whoever sends
    std::atomic<bool> m_bClosed{false};        // close() was called: the loop is to end
    bool m_bRegistered = false;                // a login entered us in the device map; loop only
};

#endif
