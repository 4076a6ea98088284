#include "DeviceConnection.h"

#include <sys/socket.h>

#include <cstring>
#include <iostream>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Timespan.h>

#include "ConnectionRegistry.h"
#include "DeviceCredentials.h"
#include "LogGlobals.h"
#include "PduMan.h"
#include "ServerLimits.h"

namespace {
const char* const sSource = "DeviceConnection";
const std::string sHeartbeat = "S\n";
const std::string sLoginReply = "Login Successful";
}  // namespace

CDeviceConnection::CDeviceConnection(const Poco::Net::StreamSocket& socket,
                                     CConnectionRegistry& registry,
                                     const CDeviceCredentials& credentials)
    : Poco::Net::TCPServerConnection(socket),
      m_registry(registry),
      m_credentials(credentials),
      m_pRecvBuf(new char[g_nMaxRecvSize + 1]),
      m_assembler(g_nMaxRecvSize)
{
}

CDeviceConnection::~CDeviceConnection() = default;

void CDeviceConnection::run()
{
    m_registry.add(this);
    try {
        socket().setReceiveTimeout(Poco::Timespan(nRecvTimeoutSec, 0));
        socket().setSendTimeout(Poco::Timespan(nSendTimeoutSec, 0));
        socket().setNoDelay(true);
        std::string peer = socket().peerAddress().toString();
        PDU_LOG(sSource, "%s", peer.c_str());
        m_sIp = peer.substr(0, peer.find(':'));
        receiveLoop();
    } catch (const Poco::TimeoutException& e) {
        std::cout << " -----timeout----- " << std::endl;
        PDU_LOG(sSource, "TimeoutException:%s", e.what());
    } catch (const Poco::Exception& e) {
        PDU_LOG(sSource, "Exception:%s", e.displayText().c_str());
    } catch (const std::exception& e) {
        PDU_LOG(sSource, "Exception:%s", e.what());
    } catch (...) {
        PDU_LOG(sSource, "exception ....");
    }
    finish();
}

void CDeviceConnection::receiveLoop()
{
    while (g_bRunServer && !m_bClosed) {
        int nCount = socket().receiveBytes(m_pRecvBuf.get(), g_nMaxRecvSize);
        PDU_LOG(sSource, "receive len:%d", nCount);
        if (nCount <= 0) return;
        handleRead(nCount);
    }
}

void CDeviceConnection::handleRead(int nCount)
{
    m_pRecvBuf[nCount] = '\0';
    // A read is text: a NUL byte ends it.
    std::string text(m_pRecvBuf.get());
    if (runlog.mightWrite(nLogLevel))
        PDU_LOG(sSource, "receive data:%s", CPubFun::HidePassword(text).c_str());
    if (nCount == 2 && text == sHeartbeat) {
        m_bOnline = true;
        return;
    }
    std::string whole = m_assembler.take(text);
    if (!whole.empty()) DealWithRecvInfo(whole);
}

void CDeviceConnection::DealWithRecvInfo(std::string text)
{
    std::vector<std::string> lines;
    CPubFun::splitstring(text, lines, "\n");
    for (std::string& line : lines) {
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
    CDeviceCredentials::Verdict verdict = m_credentials.check(value("user"), value("password"));
    if (verdict == CDeviceCredentials::Verdict::Unconfigured) {
        PDU_LOG(sSource, "login refused: no device credentials are configured");
        return;
    }
    if (verdict == CDeviceCredentials::Verdict::Refused) {
        PDU_LOG(sSource, "login refused: wrong user or password");
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(muDevice);
        SetBaseInfo(fields);
    }
    SendCommand(sLoginReply);
    m_bOnline = true;
    if (CPduMan* manager = CPduMan::GetInstance()) manager->AddDevClient(shared_from_this());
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
    Json::Value entry(Json::objectValue);
    entry["device"] = m_sDevice;
    entry["id"] = m_sId;
    entry["ip"] = m_sIp;
    entry["type"] = m_sType;
    entry["user"] = m_sUser;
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
// device sees its connection closed even when the loop gave up on it (timeout, error).
void CDeviceConnection::finish()
{
    m_bOnline = false;
    if (CPduMan* manager = CPduMan::GetInstance()) manager->RemvoeDevClient(this);
    m_registry.remove(this);
    m_switch.m_semSwitch.close();
    m_pvc.m_semPVC.close();
    shutdownQuietly();
}

void CDeviceConnection::shutdownQuietly()
{
    try {
        socket().shutdown();
    } catch (const Poco::Exception&) {
        // Not connected any more: nothing left to shut down.
    }
}
