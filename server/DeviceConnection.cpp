#include "DeviceConnection.h"

#include <sys/socket.h>

#include <cstring>
#include <iostream>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Timespan.h>

#include "ConnectionRegistry.h"
#include "DeviceCredentials.h"
#include "DeviceEvents.h"
#include "LogGlobals.h"
#include "PduMan.h"
#include "ServerLimits.h"

namespace {
const char* const sSource = "DeviceConnection";
const std::string sHeartbeat = "S\n";
// Plain bytes rather than a std::string: a host that exits without stopping the service destroys
// the library's globals while connection threads may still be sending this.
constexpr char sLoginReply[] = "Login Successful";
const std::string sWarningMark = "START warnning";
}  // namespace

CDeviceConnection::CDeviceConnection(const Poco::Net::StreamSocket& socket,
                                     CConnectionRegistry& registry,
                                     const CDeviceCredentials& credentials)
    : Poco::Net::TCPServerConnection(socket),
      m_registry(registry),
      m_credentials(credentials),
      m_pRecvBuf(new char[g_nMaxRecvSize]),
      m_assembler(g_nMaxRecvSize)
{
}

// The last owner closes the descriptor, here, instead of whichever of Poco's copies of the socket
// happens to go last (the task the TCP server deletes holds one too). The shared ownership orders
// every send through this connection before this destructor, and so before the close; Poco's own
// reference count would order them as well, but out of the thread sanitizer's sight.
CDeviceConnection::~CDeviceConnection() { socket().close(); }

void CDeviceConnection::run()
{
    m_registry.add(this);
    const char* reason = "error";
    try {
        socket().setReceiveTimeout(Poco::Timespan(nRecvTimeoutSec, 0));
        socket().setSendTimeout(Poco::Timespan(nSendTimeoutSec, 0));
        socket().setNoDelay(true);
        std::string peer = socket().peerAddress().toString();
        PDU_LOG(sSource, "%s", peer.c_str());
        m_sIp = peer.substr(0, peer.find(':'));
        reason = receiveLoop();
    } catch (const Poco::TimeoutException& e) {
        reason = "timeout";
        std::cout << " -----timeout----- " << std::endl;
        PDU_LOG(sSource, "TimeoutException:%s", e.what());
    } catch (const Poco::Exception& e) {
        PDU_LOG(sSource, "Exception:%s", e.displayText().c_str());
    } catch (const std::exception& e) {
        PDU_LOG(sSource, "Exception:%s", e.what());
    } catch (...) {
        PDU_LOG(sSource, "exception ....");
    }
    // A stop or unload shuts the socket down, which the loop may see as a close or an error.
    finish(m_bClosed ? "stopped" : reason);
}

const char* CDeviceConnection::receiveLoop()
{
    while (g_bRunServer && !m_bClosed) {
        int nCount = socket().receiveBytes(m_pRecvBuf.get(), g_nMaxRecvSize);
        PDU_LOG(sSource, "receive len:%d", nCount);
        if (nCount <= 0) return "closed";
        HandleRead(m_pRecvBuf.get(), nCount);
    }
    return "stopped";
}

void CDeviceConnection::HandleRead(const char* pData, int nCount)
{
    std::string text(pData, strnlen(pData, static_cast<std::size_t>(nCount)));
    PDU_LOG(sSource, "receive data:%s", CPubFun::HidePassword(text).c_str());
    if (nCount == 2 && text == sHeartbeat) {
        m_bOnline = true;
        return;
    }
    std::string whole = m_assembler.take(text);
    if (!whole.empty()) DealWithRecvInfo(std::move(whole));
}

void CDeviceConnection::DealWithRecvInfo(std::string text)
{
    std::vector<std::string> lines;
    CPubFun::splitstring(std::move(text), lines, "\n");
    // A warning may share a read with replies and reports; each line goes to its own handler,
    // in the order the device sent them.
    for (std::string& line : lines) {
        if (line.find(sWarningMark) != std::string::npos) {
            m_warn.DealWithWarnning(line, m_sId);
            continue;
        }
        FieldMap fields;
        std::string command;
        int nResult = CPubFun::ParsePackage(line, fields, command);
        PDU_LOG(sSource, "ParsePackage Result:%d,%s", nResult, command.c_str());
        dispatch(command, fields);
    }
}

void CDeviceConnection::dispatch(const std::string& command, FieldMap& fields)
{
    if (command == "login") {
        login(fields);
    } else if (command == "open" || command == "close") {
        m_switch.ParseOnOffSwitch(fields, command);
    } else if (command == "iostate") {
        int nResult = m_switch.ParseSwitchState(fields);
        PDU_LOG(sSource, "parse iostate:%d", nResult);
    } else if (command == "PVC_Info") {
        m_pvc.ParsePVCInfo(fields, m_sId);
    }
}

void CDeviceConnection::login(FieldMap& fields)
{
    auto value = [&fields](const char* key) -> const std::string* {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : &it->second;
    };
    auto refuse = [&](const char* reason) {
        const std::string* id = value("id");
        CDeviceEvents::LoginRefused(id ? *id : std::string(), m_sIp, reason);
    };
    CDeviceCredentials::Verdict verdict = m_credentials.check(value("user"), value("password"));
    if (verdict == CDeviceCredentials::Verdict::Unconfigured) {
        PDU_LOG(sSource, "login refused: no device credentials are configured");
        refuse("unconfigured");
        return;
    }
    if (verdict == CDeviceCredentials::Verdict::Refused) {
        PDU_LOG(sSource, "login refused: wrong user or password");
        refuse("credentials");
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(muDevice);
        SetBaseInfo(fields);
    }
    SendCommand(std::string(sLoginReply));
    m_bOnline = true;
    // A login without an identifier is answered but not registered: the host cannot reach it.
    CPduMan* manager = CPduMan::GetInstance();
    if (!manager || manager->AddDevClient(shared_from_this()) != 0) return;
    m_bRegistered = true;
    CDeviceEvents::Online(m_sId, m_sIp, m_sType, m_sDevice, m_sUser);
}

void CDeviceConnection::SetBaseInfo(FieldMap& fields)
{
    auto value = [&fields](const char* key) {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    };
    m_sId = value("id");
    m_sType = value("type");
    m_sDevice = value("device");
    m_sUser = value("user");
}

Json::Value CDeviceConnection::Describe() const
{
    // Static names: Json::Value keeps a pointer to each instead of a copy, which counts when a
    // site lists thousands of devices while holding muDevice.
    using Name = Json::StaticString;
    Json::Value entry(Json::objectValue);
    entry[Name("device")] = m_sDevice;
    entry[Name("id")] = m_sId;
    entry[Name("ip")] = m_sIp;
    entry[Name("type")] = m_sType;
    entry[Name("user")] = m_sUser;
    return entry;
}

int CDeviceConnection::OpenSwitch(std::string frame)
{
    SendCommand(frame);
    return 0;
}

void CDeviceConnection::SendCommand(const std::string& data)
{
    std::lock_guard<std::mutex> lock(m_mtxSend);
    socket().sendBytes(data.data(), static_cast<int>(data.size()), MSG_NOSIGNAL);
}

void CDeviceConnection::close()
{
    m_bClosed = true;
    shutdownQuietly();
}

// Whatever way the loop ended, the device map no longer points here once this returns, and the
// device sees its connection closed even when the loop gave up on it (timeout, error). Waiting
// requests and the device are released before the host hears of the end; the registry lets go
// last, so an unload waits for the offline event instead of running beside it.
void CDeviceConnection::finish(const char* reason)
{
    m_bOnline = false;
    CPduMan* manager = CPduMan::GetInstance();
    if (manager) manager->RemvoeDevClient(this);
    m_switch.m_semSwitch.close();
    m_pvc.m_semPVC.close();
    shutdownQuietly();
    // A device that logged in again on a new connection before this one ended is still online
    // there, so this end is no news to the host. At unload (no manager) nobody is told.
    if (manager && m_bRegistered && !manager->FindDevice(m_sId.c_str()))
        CDeviceEvents::Offline(m_sId, m_sIp, reason);
    m_registry.remove(this);
}

void CDeviceConnection::shutdownQuietly()
{
    try {
        socket().shutdown();
    } catch (const Poco::Exception&) {
        // Not connected any more: nothing left to shut down.
    }
}
