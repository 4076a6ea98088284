#include "DeviceConnection.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/SocketImpl.h>

#include "ConnectionRegistry.h"
#include "DeviceCredentials.h"
#include "DeviceEvents.h"
#include "Identity.h"
#include "LinkSettings.h"
#include "LogGlobals.h"
#include "LoginBackoff.h"
#include "LoginGate.h"
#include "OutletEvents.h"
#include "WorkerPool.h"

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

// One read at a time per worker thread: the connections themselves keep no receive area, which
// would cost every idle device its size.
char* receiveArea(int nSize)
{
    thread_local std::vector<char> area;
    if (area.size() < static_cast<std::size_t>(nSize)) area.resize(static_cast<std::size_t>(nSize));
    return area.data();
}

constexpr std::uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;

// Poco's mapping of a socket error to its network exceptions, so that a failed receive or send
// raises what the blocking socket raised before (a connection reset, an aborted connection...).
class CSocketErrors : public Poco::Net::SocketImpl {
public:
    using Poco::Net::SocketImpl::error;
};
}  // namespace

CDeviceConnection::CDeviceConnection(int fd, std::string peer, std::string source,
                                     const Serving& serving)
    : m_nFd(fd),
      m_sPeer(std::move(peer)),
      m_loop(serving.loop),
      m_pool(serving.pool),
      m_registry(serving.registry),
      m_credentials(serving.credentials),
      m_owner(serving.owner),
      m_pBackoff(serving.backoff),
      m_pGate(serving.gate),
      m_nReadSize(CLinkSettings::Get().nReadSize),
      m_silence(CLinkSettings::Get().silence),
      m_sendWait(CLinkSettings::Get().sendWait),
      m_assembler(static_cast<std::size_t>(m_nReadSize)),
      m_nTicket(m_pGate ? m_pGate->claim(fd) : 0),
      m_ePlace(m_nTicket ? Place::PreLogin : Place::None),
      m_loginDeadline(Clock::now() + CLinkSettings::Get().loginDeadline)
{
    m_sIp = std::move(source);
}

// The last owner closes the descriptor: after the loop stopped watching it and after every
// send of every request that held the connection.
CDeviceConnection::~CDeviceConnection() { ::close(m_nFd); }

void CDeviceConnection::start()
{
    m_registry.add(shared_from_this());
    PDU_LOG(sSource, "%s", m_sPeer.c_str());
    try {
        std::lock_guard<std::mutex> lock(m_mtxWait);
        m_eWait = Wait::Reading;
        m_armedAt = Clock::now();
        m_nToken = m_loop.watch(m_nFd, kReadEvents, weak_from_this());
        scheduleLocked();
    } catch (const Poco::Exception& e) {
        // Not watched (epoll refused the descriptor): the connection ends here, on the
        // acceptor's thread; it never logged in, so the host hears nothing.
        PDU_LOG(sSource, "Exception:%s", e.displayText().c_str());
        finish("error");
    }
}

// A read that calls no host code is handled here, on the loop's thread: handing it to a worker
// would put one more sleep and wake between the device's reply and the host thread that waits
// for it, and wake a worker for every heartbeat of an idle fleet. The loop first takes the
// connection's work, so no worker serves it meanwhile; anything else goes to a worker.
void CDeviceConnection::onEvents(std::uint32_t events)
{
    {
        std::lock_guard<std::mutex> lock(m_mtxWait);
        if (m_eWait != Wait::Reading) return;
        m_eWait = Wait::Busy;
    }
    if (!m_work.request(kRead)) return;  // the worker that has it reads on its next turn
    const unsigned bits = m_work.take();
    if (bits == kRead && takeQuietRead(events)) {
        if (m_work.finish()) m_pool.post([self = shared_from_this()] { self->drain(0); });
        return;
    }
    m_pool.post([self = shared_from_this(), bits] { self->drain(bits); });
}

// Only with the run log off (a log line could wait for room in its queue), nothing held back
// from an earlier read (what it completes is not seen here), and no callback that the read
// could reach. A socket error that the look takes is handed to the worker's read.
bool CDeviceConnection::takeQuietRead(std::uint32_t events)
{
    if (events != EPOLLIN || m_bClosed || runlog.mightWrite(nLogLevel) ||
        !m_assembler.pending().empty() || COutletEvents::Listening() ||
        m_pvc.m_pPVCCallBack.load())
        return false;
    char* pArea = receiveArea(m_nReadSize);
    const ssize_t n = ::recv(m_nFd, pArea, static_cast<std::size_t>(m_nReadSize), MSG_PEEK);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) m_nPeekError = errno;
    if (n <= 0 || !isQuiet(std::string_view(pArea, static_cast<std::size_t>(n)))) return false;
    if (::recv(m_nFd, pArea, static_cast<std::size_t>(n), 0) != n) return false;
    try {
        HandleRead(pArea, static_cast<int>(n));
        if (!running() || m_bClosed)
            m_work.request(kClose);
        else
            arm();
    } catch (...) {
        // Ended on a worker, by the catch ladder's own end: from here its offline event would
        // call the host on the loop's thread. The run log is off, so there is nothing to log.
        m_work.request(kFail);
    }
    return true;
}

// A login reaches the host (its events, its refusal); a warning its callback; a line with a NUL
// byte the run log only, but it is rare enough to leave to a worker.
bool CDeviceConnection::isQuiet(std::string_view text) const
{
    return text.find("login") == std::string_view::npos &&
           text.find("warnning") == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

void CDeviceConnection::onDeadline(Clock::time_point when)
{
    bool bDue;
    {
        std::lock_guard<std::mutex> lock(m_mtxWait);
        if (when == m_scheduled) m_scheduled = Clock::time_point::max();
        bDue = dueLocked() <= Clock::now();
        if (!bDue) scheduleLocked();
    }
    if (bDue) request(kDeadline);
}

CDeviceConnection::Clock::time_point CDeviceConnection::dueLocked() const
{
    switch (m_eWait) {
    case Wait::Reading: {
        const Clock::time_point silence = m_armedAt + m_silence;
        return m_bLoggedIn || !m_pGate ? silence : std::min(silence, m_loginDeadline);
    }
    case Wait::Parked: return m_loginDeadline;
    case Wait::Refused: return m_closeAt;
    case Wait::Busy:
    case Wait::Ended: break;
    }
    return Clock::time_point::max();
}

// An entry already due no later than the deadline serves; an earlier deadline needs its own.
void CDeviceConnection::scheduleLocked()
{
    const Clock::time_point due = dueLocked();
    if (due == Clock::time_point::max() || due >= m_scheduled) return;
    m_scheduled = due;
    m_loop.at(m_nToken, due);
}

void CDeviceConnection::request(unsigned bits)
{
    if (m_work.request(bits)) m_pool.post([self = shared_from_this()] { self->drain(0); });
}

void CDeviceConnection::drain(unsigned bits)
{
    runWork(bits | m_work.take());
    if (m_work.finish()) m_pool.post([self = shared_from_this()] { self->drain(0); });
}

// The connection's one catch ladder: whatever a handler raises ends the connection, and the
// device map no longer points here afterwards.
void CDeviceConnection::runWork(unsigned bits)
{
    if (m_bEnded) return;
    try {
        if ((bits & kClose) || m_bClosed) {
            end("stopped");
            return;
        }
        if (bits & kFail) {
            end("error");
            return;
        }
        if (bits & kResume) resumeLogin();
        if ((bits & kRead) && !m_bEnded) readOnce();
        if ((bits & kDeadline) && !m_bEnded) deadlinePassed();
    } catch (const Poco::Exception& e) {
        PDU_LOG(sSource, "Exception:%s", e.displayText().c_str());
        end("error");
    } catch (const std::exception& e) {
        PDU_LOG(sSource, "Exception:%s", e.what());
        end("error");
    } catch (...) {
        PDU_LOG(sSource, "exception ....");
        end("error");
    }
}

void CDeviceConnection::readOnce()
{
    if (const int nError = std::exchange(m_nPeekError, 0)) CSocketErrors::error(nError);
    char* pArea = receiveArea(m_nReadSize);
    const ssize_t n = ::recv(m_nFd, pArea, static_cast<std::size_t>(m_nReadSize), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        arm();
        return;
    }
    if (n < 0) CSocketErrors::error(errno);
    const int nCount = static_cast<int>(n);
    PDU_LOG(sSource, "receive len:%d", nCount);
    if (nCount == 0) {
        end("closed");
        return;
    }
    HandleRead(pArea, nCount);
    afterFrames();
}

void CDeviceConnection::afterFrames()
{
    if (m_bParking) {
        m_bParking = false;
        std::lock_guard<std::mutex> lock(m_mtxWait);
        m_eWait = Wait::Parked;
        scheduleLocked();
        return;
    }
    if (m_bRefused) {
        std::lock_guard<std::mutex> lock(m_mtxWait);
        m_eWait = Wait::Refused;
        m_closeAt = Clock::now() + m_refusalDelay;
        scheduleLocked();
        return;
    }
    if (!running() || m_bClosed) {
        end("stopped");
        return;
    }
    arm();
}

// The state first: the event that the re-arming allows may come at once, on the loop thread.
void CDeviceConnection::arm()
{
    {
        std::lock_guard<std::mutex> lock(m_mtxWait);
        if (m_eWait == Wait::Ended) return;
        m_eWait = Wait::Reading;
        m_armedAt = Clock::now();
        scheduleLocked();
    }
    m_loop.rearm(m_nToken, m_nFd, kReadEvents);
}

void CDeviceConnection::deadlinePassed()
{
    Wait wait;
    {
        std::lock_guard<std::mutex> lock(m_mtxWait);
        wait = m_eWait;
        if (dueLocked() > Clock::now()) {
            scheduleLocked();
            return;
        }
        m_eWait = Wait::Busy;
    }
    if (wait == Wait::Refused) {
        end("refused");
        return;
    }
    // A parked login that the gate answered meanwhile goes on with that answer (its resume is
    // queued); answered or not, it has left the queue of waiting logins after this.
    if (wait == Wait::Parked && (m_eResumed != Resumed::No || !m_pGate->leaveQueue(m_nTicket)))
        return;
    if (m_bLoggedIn) {
        printTimeout();
        PDU_LOG(sSource, "TimeoutException:%s", Poco::TimeoutException().what());
        end("timeout");
        return;
    }
    PDU_LOG(sSource, "no login within the deadline: connection from %s closed", m_sIp.c_str());
    end("login_timeout");
}

void CDeviceConnection::resumeLogin()
{
    const Resumed how = m_eResumed.exchange(Resumed::No);
    if (how == Resumed::No) return;
    {
        std::lock_guard<std::mutex> lock(m_mtxWait);
        m_eWait = Wait::Busy;
    }
    if (how == Resumed::Denied) {
        end("closed");
        return;
    }
    m_ePlace = Place::Device;
    FieldMap fields;
    for (const auto& [key, value] : m_parkedLogin) fields.try_emplace(key, value);
    completeLogin(fields);
    m_parkedLogin.clear();
    std::string rest = std::move(m_sParkedRest);
    if (!rest.empty()) DealWithRecvInfo(std::move(rest));
    afterFrames();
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
    while (pos < text.size() && !m_bRefused && !m_bParking) {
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
    // A login that waits for a slot: what the device sent after it is handled once it is in.
    if (m_bParking) m_sParkedRest = text.substr(std::min(pos, text.size()));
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
    // The credentials are checked against copies: the fields are views into the login line.
    auto value = [&fields](const char* key) -> std::optional<std::string> {
        auto it = fields.find(key);
        if (it == fields.end()) return std::nullopt;
        return std::string(it->second);
    };
    const std::optional<std::string> id = value("id");
    if (!id || CIdentity::CheckId(*id) != PDU_OK) return "bad_id";
    const std::optional<std::string> user = value("user");
    const std::optional<std::string> password = value("password");
    switch (m_credentials.check(*id, user ? &*user : nullptr, password ? &*password : nullptr)) {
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
        std::weak_ptr<CDeviceConnection> weak = weak_from_this();
        auto resume = [weak](bool bGranted) {
            if (auto self = weak.lock()) {
                self->m_eResumed = bGranted ? Resumed::Granted : Resumed::Denied;
                self->request(kResume);
            }
        };
        if (!m_pGate->enterDevice(m_nTicket, std::move(resume))) {
            // All device slots taken: the login waits in the gate's queue, holding no worker,
            // and nothing more is read until it is in. A device that dials in again while its
            // old connection still holds a slot must not wait for that connection's timeout:
            // the login replaces it anyway, and its end frees the slot.
            if (IDeviceOwner* pOwner = owner()) pOwner->displace(std::string(fields["id"]), this);
            // The fields are views into the line being dispatched: the wait keeps copies.
            for (const auto& [key, value] : fields)
                m_parkedLogin.emplace_back(std::string(key), std::string(value));
            m_bParking = true;
            return;
        }
        m_ePlace = Place::Device;
    }
    completeLogin(fields);
}

void CDeviceConnection::completeLogin(FieldMap& fields)
{
    SetBaseInfo(fields);
    SendCommand(std::string(sLoginReply));
    m_bLoggedIn = true;
    m_bOnline = true;
    announce();
}

void CDeviceConnection::refuse(const FieldMap& fields, const char* reason)
{
    auto it = fields.find("id");
    const std::string id = it == fields.end() ? std::string() : std::string(it->second);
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

void CDeviceConnection::SetBaseInfo(FieldMap& fields)
{
    auto value = [&fields](const char* key) {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : std::string(it->second);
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
    const Clock::time_point deadline = Clock::now() + m_sendWait;
    const char* pData = data.data();
    std::size_t nLeft = data.size();
    while (nLeft > 0) {
        const ssize_t n = ::send(m_nFd, pData, nLeft, MSG_NOSIGNAL);
        if (n >= 0) {
            pData += n;
            nLeft -= static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            waitWritable(deadline);
        } else if (errno != EINTR) {
            CSocketErrors::error(errno);
        }
    }
}

// A device that stops reading fills its socket's buffer: the sender waits for room, at most
// until the send's deadline, and gives up with the timeout the blocking socket raised.
void CDeviceConnection::waitWritable(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw Poco::TimeoutException();
    pollfd writable{m_nFd, POLLOUT, 0};
    if (::poll(&writable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
        CSocketErrors::error(errno);
}

void CDeviceConnection::close(const char* reason)
{
    const char* none = nullptr;
    m_pCloseReason.compare_exchange_strong(none, reason);
    m_bClosed = true;
    m_switch.m_semSwitch.close();
    m_pvc.m_semPVC.close();
    shutdownQuietly();
    request(kClose);
}

void CDeviceConnection::end(const char* reason)
{
    if (m_bEnded) return;
    // A stop, an unload or a disconnect shuts the socket down, which a read may see as a close.
    finish(m_bClosed ? "stopped" : reason);
}

// Whatever way it ended, the device map no longer points here once this returns, and the device
// sees its connection closed even when the library gave up on it (timeout, error). Waiting
// requests and the device are released before the host hears of the end; the registry lets go
// last, so an unload waits for the offline event instead of running beside it.
void CDeviceConnection::finish(const char* reason)
{
    m_bEnded = true;
    m_bOnline = false;
    {
        std::lock_guard<std::mutex> lock(m_mtxWait);
        m_eWait = Wait::Ended;
    }
    if (m_nToken) m_loop.unwatch(m_nToken, m_nFd);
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

// A parked login's slot may have been granted just before its end; the gate's answer, noted
// under the gate's lock, says so once the place is left.
void CDeviceConnection::leaveGate()
{
    if (m_ePlace == Place::PreLogin) {
        m_pGate->leavePreLogin(m_nTicket);
        if (m_eResumed == Resumed::Granted) m_ePlace = Place::Device;
    }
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
    // Not connected any more is no error here: nothing is left to shut down.
    ::shutdown(m_nFd, SHUT_RDWR);
}
