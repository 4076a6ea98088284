#include "DeviceConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Timespan.h>

#include "ConnectionRegistry.h"
#include "DeviceCredentials.h"
#include "DeviceEvents.h"
#include "Identity.h"
#include "LinkSettings.h"
#include "LogGlobals.h"
#include "LoginBackoff.h"
#include "LoginGate.h"
#include "OutletEvents.h"

namespace {
const char* const sSource = "DeviceConnection";
// Constant bytes rather than std::strings: a host that exits without stopping the service
// destroys the library's globals while connection threads may still be reading these.
constexpr std::string_view sHeartbeat = "S\n";
constexpr char sLoginReply[] = "Login Successful";
constexpr char sTimeoutLine[] = " -----timeout----- \n";
constexpr std::string_view sWarningMark = "START warnning";
constexpr std::string_view sTelemetryRequest = "PVC_get";

using Clock = std::chrono::steady_clock;

// The standard-output line of a receive timeout. One write of fixed bytes, not std::cout: it
// runs on device threads that may outlive the host's main(), when the C++ streams may already be
// torn down, and it must not depend on their state or locale.
void printTimeout()
{
    ssize_t n = ::write(STDOUT_FILENO, sTimeoutLine, sizeof sTimeoutLine - 1);
    (void)n;
}
}  // namespace

CDeviceConnection::CDeviceConnection(const Poco::Net::StreamSocket& socket,
                                     CConnectionRegistry& registry,
                                     const CDeviceCredentials& credentials,
                                     const std::atomic<IDeviceOwner*>& owner,
                                     std::shared_ptr<CLoginGate> gate, CLoginBackoff* backoff)
    : Poco::Net::TCPServerConnection(socket),
      m_registry(registry),
      m_credentials(credentials),
      m_owner(owner),
      m_nReadSize(CLinkSettings::Get().nReadSize),
      m_pRecvBuf(new char[static_cast<std::size_t>(m_nReadSize)]),
      m_assembler(static_cast<std::size_t>(m_nReadSize)),
      m_pGate(std::move(gate)),
      m_pBackoff(backoff),
      m_nTicket(m_pGate ? m_pGate->claim(socket.impl()->sockfd()) : 0),
      m_ePlace(m_nTicket ? Place::PreLogin : Place::None),
      m_loginDeadline(Clock::now() + CLinkSettings::Get().loginDeadline)
{
    m_sIp = PeerHost(socket);
}

std::string CDeviceConnection::PeerHost(const Poco::Net::StreamSocket& socket)
{
    try {
        return socket.peerAddress().host().toString();
    } catch (const Poco::Exception&) {
        return std::string();
    }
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
        const auto sendWait = std::chrono::duration_cast<std::chrono::microseconds>(
            CLinkSettings::Get().sendWait);
        socket().setSendTimeout(Poco::Timespan(sendWait.count()));
        socket().setNoDelay(true);
        std::string peer = socket().peerAddress().toString();
        PDU_LOG(sSource, "%s", peer.c_str());
        reason = receiveLoop();
    } catch (const Poco::TimeoutException& e) {
        if (m_bLoggedIn) {
            reason = "timeout";
            printTimeout();
            PDU_LOG(sSource, "TimeoutException:%s", e.what());
        } else {
            reason = "login_timeout";
        }
    } catch (const Poco::Exception& e) {
        PDU_LOG(sSource, "Exception:%s", e.displayText().c_str());
    } catch (const std::exception& e) {
        PDU_LOG(sSource, "Exception:%s", e.what());
    } catch (...) {
        PDU_LOG(sSource, "exception ....");
    }
    if (std::strcmp(reason, "login_timeout") == 0)
        PDU_LOG(sSource, "no login within the deadline: connection from %s closed",
                m_sIp.c_str());
    // A stop or unload shuts the socket down, which the loop may see as a close or an error.
    finish(m_bClosed ? "stopped" : reason);
}

const char* CDeviceConnection::receiveLoop()
{
    while (running() && !m_bClosed) {
        if (!armReceiveTimeout()) return "login_timeout";
        int nCount = socket().receiveBytes(m_pRecvBuf.get(), m_nReadSize);
        PDU_LOG(sSource, "receive len:%d", nCount);
        if (nCount <= 0) return "closed";
        HandleRead(m_pRecvBuf.get(), nCount);
        if (m_bRefused) {
            holdBeforeClose(m_refusalDelay);
            return "refused";
        }
    }
    return "stopped";
}

bool CDeviceConnection::armReceiveTimeout()
{
    using namespace std::chrono;
    milliseconds timeout = CLinkSettings::Get().silence;
    if (!m_bLoggedIn && m_pGate) {
        auto left = duration_cast<milliseconds>(m_loginDeadline - Clock::now());
        if (left.count() <= 0) return false;
        timeout = std::min(timeout, left);
    }
    const auto micros = duration_cast<microseconds>(timeout).count();
    socket().setReceiveTimeout(Poco::Timespan(micros));
    return true;
}

void CDeviceConnection::HandleRead(const char* pData, int nCount)
{
    if (m_bRefused) return;
    std::string text(pData, static_cast<std::size_t>(nCount));
    if (nCount == 2 && text == sHeartbeat) {
        m_bOnline = true;
        return;
    }
    std::string whole = m_assembler.take(text);
    if (whole.empty()) return;
    // Logged once whole: a password cut across reads is masked like any other.
    PDU_LOG(sSource, "receive data:%s", CPubFun::HidePassword(whole).c_str());
    DealWithRecvInfo(std::move(whole));
}

void CDeviceConnection::DealWithRecvInfo(std::string text)
{
    // Cut at line feeds by hand: the C tokenizer would stop at a NUL and lose every line after
    // it. A line that holds a NUL is no frame of any device; it alone is dropped.
    std::string::size_type pos = 0;
    while (pos < text.size() && !m_bRefused) {
        auto end = std::min(text.find('\n', pos), text.size());
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        if (line.find('\0') != std::string::npos) {
            PDU_LOG(sSource, "line with a NUL byte dropped");
            continue;
        }
        // A warning may share a read with replies and reports; each line goes to its own
        // handler, in the order the device sent them.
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
        if (m_switch.ParseOnOffSwitch(fields, command) && m_bLoggedIn)
            COutletEvents::Changed(m_sId, m_switch.CurrentMask(), m_switch.m_nIoTotal,
                                   command.c_str());
    } else if (command == "iostate") {
        int nResult = m_switch.ParseSwitchState(fields);
        PDU_LOG(sSource, "parse iostate:%d", nResult);
        if (nResult != -1 && m_bLoggedIn)
            COutletEvents::Changed(m_sId, m_switch.CurrentMask(), m_switch.m_nIoTotal, "iostate");
    } else if (command == "PVC_Info") {
        m_pvc.ParsePVCInfo(fields, m_sId);
    }
}

const char* CDeviceConnection::judgeLogin(const FieldMap& fields) const
{
    auto value = [&fields](const char* key) -> const std::string* {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : &it->second;
    };
    const std::string* id = value("id");
    if (!id || !CIdentity::IsValidId(*id)) return "bad_id";
    switch (m_credentials.check(*id, value("user"), value("password"))) {
    case CDeviceCredentials::Verdict::Accepted: return nullptr;
    case CDeviceCredentials::Verdict::Unconfigured: return "unconfigured";
    case CDeviceCredentials::Verdict::Refused: break;
    }
    return "credentials";
}

void CDeviceConnection::login(FieldMap& fields)
{
    if (const char* reason = judgeLogin(fields)) {
        refuse(fields, reason);
        return;
    }
    if (!m_bLoggedIn && m_pGate && m_ePlace != Place::Device) {
        if (!m_pGate->enterDevice(m_nTicket, Clock::now())) {
            // All device slots taken. A device that dials in again while its old connection
            // still holds one must not wait for that connection's timeout: the login replaces
            // it anyway, and its end is reported before its slot comes free. Otherwise the
            // device waits, unanswered, for a slot until its deadline.
            if (IDeviceOwner* pOwner = owner()) pOwner->displace(fields["id"], this);
            if (!m_pGate->enterDevice(m_nTicket, m_loginDeadline)) return;
        }
        m_ePlace = Place::Device;
    }
    SetBaseInfo(fields);
    SendCommand(std::string(sLoginReply));
    if (!m_bLoggedIn) {
        const auto silence =
            std::chrono::duration_cast<std::chrono::microseconds>(CLinkSettings::Get().silence);
        socket().setReceiveTimeout(Poco::Timespan(silence.count()));
    }
    m_bLoggedIn = true;
    m_bOnline = true;
    announce();
}

void CDeviceConnection::refuse(const FieldMap& fields, const char* reason)
{
    auto it = fields.find("id");
    const std::string id = it == fields.end() ? std::string() : it->second;
    // The identifier as sent may be anything; the log gets it printable, never the password.
    PDU_LOG(sSource, "login refused: id '%s' from %s: %s", CIdentity::Printable(id).c_str(),
            m_sIp.c_str(), reason);
    CDeviceEvents::LoginRefused(id, m_sIp, reason);
    m_bRefused = true;
    if (m_pBackoff) {
        const CLinkSettings settings = CLinkSettings::Get();
        m_refusalDelay = m_pBackoff->refused(m_sIp, Clock::now(), settings.refusalDelay,
                                             settings.refusalDelayMax, settings.refusalForget);
    }
}

void CDeviceConnection::announce()
{
    IDeviceOwner* pOwner = owner();
    std::vector<COfflineNote> offline;
    if (!pOwner || !pOwner->enter(shared_from_this(), offline)) return;
    for (const auto& note : offline) {
        if (note.sId == m_sId)
            PDU_LOG(sSource, "device %s logged in again from %s; its connection from %s closed",
                    CIdentity::Printable(m_sId).c_str(), m_sIp.c_str(), note.sIp.c_str());
        else
            PDU_LOG(sSource, "connection from %s moved from device %s to %s", m_sIp.c_str(),
                    CIdentity::Printable(note.sId).c_str(), CIdentity::Printable(m_sId).c_str());
        CDeviceEvents::Offline(note.sId, note.sIp, note.reason);
    }
    CDeviceEvents::Online(m_sId, m_sIp, m_sType, m_sDevice, m_sUser);
}

void CDeviceConnection::holdBeforeClose(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(m_mtxClose);
    m_cvClose.wait_for(lock, delay, [this] { return m_bClosed.load(); });
}

void CDeviceConnection::SetBaseInfo(FieldMap& fields)
{
    auto value = [&fields](const char* key) {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    };
    std::lock_guard<std::mutex> lock(m_mtxIdentity);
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
    std::lock_guard<std::mutex> lock(m_mtxIdentity);
    Json::Value entry(Json::objectValue);
    entry[Name("device")] = m_sDevice;
    entry[Name("id")] = m_sId;
    entry[Name("ip")] = m_sIp;
    entry[Name("type")] = m_sType;
    entry[Name("user")] = m_sUser;
    return entry;
}

void CDeviceConnection::SendCommand(const std::string& data)
{
    std::lock_guard<std::mutex> lock(m_mtxSend);
    socket().sendBytes(data.data(), static_cast<int>(data.size()), MSG_NOSIGNAL);
}

void CDeviceConnection::close(const char* reason)
{
    const char* none = nullptr;
    m_pCloseReason.compare_exchange_strong(none, reason);
    {
        std::lock_guard<std::mutex> lock(m_mtxClose);
        m_bClosed = true;
    }
    m_cvClose.notify_all();
    m_switch.m_semSwitch.close();
    m_pvc.m_semPVC.close();
    shutdownQuietly();
}

// Whatever way the loop ended, the device map no longer points here once this returns, and the
// device sees its connection closed even when the loop gave up on it (timeout, error). Waiting
// requests and the device are released before the host hears of the end; the registry lets go
// last, so an unload waits for the offline event instead of running beside it.
void CDeviceConnection::finish(const char* reason)
{
    m_bEnded = true;
    m_bOnline = false;
    m_switch.m_semSwitch.close();
    m_pvc.m_semPVC.close();
    shutdownQuietly();
    // At unload (no owner) nobody is told. The host hears of the end before the slot is free,
    // so a login that waited for it is announced after this.
    const char* closeReason = m_pCloseReason.load();
    if (IDeviceOwner* pOwner = owner()) pOwner->leave(this, closeReason ? closeReason : reason);
    leaveGate();
    m_registry.remove(this);
}

bool CDeviceConnection::running() const
{
    IDeviceOwner* pOwner = owner();
    return pOwner && pOwner->running();
}

void CDeviceConnection::leaveGate()
{
    if (m_ePlace == Place::PreLogin) m_pGate->leavePreLogin(m_nTicket);
    if (m_ePlace == Place::Device) m_pGate->leaveDevice();
    m_ePlace = Place::None;
}

bool CDeviceConnection::trySend(const std::string& data)
{
    if (!isOpen()) return false;
    try {
        SendCommand(data);
        return true;
    } catch (const Poco::IOException&) {
        return false;
    }
}

int CDeviceConnection::Switch(bool bOpen, int nMask)
{
    std::string body = (bOpen ? "open io='" : "close io='") + std::to_string(nMask) + "'";
    std::string frame;
    if (CPubFun::MakePackage(body, frame) != 0) return PDU_E_FRAME;
    return m_switch.Request(bOpen, nMask, frame,
                            [this](const std::string& data) { return trySend(data); });
}

int CDeviceConnection::RequestTelemetry(std::string& json)
{
    std::string body(sTelemetryRequest);
    std::string frame;
    if (CPubFun::MakePackage(body, frame) != 0) return PDU_E_FRAME;
    return m_pvc.Request(frame, [this](const std::string& data) { return trySend(data); }, json);
}

int CDeviceConnection::FollowTelemetry(pdu_callback_t callback)
{
    std::string body(sTelemetryRequest);
    std::string frame;
    int nResult = CPubFun::MakePackage(body, frame);
    if (nResult != 0) return nResult;
    return m_pvc.Follow(frame, callback,
                        [this](const std::string& data) { return trySend(data); });
}

int CDeviceConnection::SetWarningCallback(pdu_callback_t callback)
{
    return m_warn.SetWarCallBack(callback);
}

void CDeviceConnection::shutdownQuietly()
{
    try {
        socket().shutdown();
    } catch (const Poco::Exception&) {
        // Not connected any more: nothing left to shut down.
    }
}
