/*
 * Plays one device's side of the connection, driven by the loop's calls for readiness and timers.
 * Received bytes pass from OnReadable through takeInput, which waits for the login reply and then
 * cuts out frames, to takeCommand and answer. Outgoing frames are only queued by send; pump writes
 * them, so the entry points end with it while the connection lasts. Each failure ends in lost,
 * which clears what belonged to the connection and raises m_nSession, so that timers set earlier
 * no longer count. The outlet mask and the warning count outlive the connection.
 */
#include "SimDevice.h"

#include <cstdlib>

#include "PubFun.h"

namespace {
const std::string sLoginReply = "Login Successful";
const std::string sHeartbeat = "S\n";
// Bytes from the host that hold no frame end yet; more than this is not a command in pieces.
constexpr std::size_t nMaxPendingInput = 64 * 1024;
// A host refuses a login with a wrong user or password by not answering it, and one that serves
// a limited number of connections leaves the others waiting unanswered: after this long the
// user is told, once per connection; the device keeps waiting.
constexpr SimMs nLoginWait{10000};
}  // namespace

// Options, address, timers and events are held by reference and must outlive the device. Whether
// it is faulty is settled here once and stays the same across reconnects.
CSimDevice::CSimDevice(std::uint32_t nIndex, const CSimOptions& options,
                       const sockaddr_in& address, CSimTimers& timers, const CSimEvents& events)
    : m_nIndex(nIndex),
      m_sId(options.DeviceId(static_cast<int>(nIndex))),
      m_options(options),
      m_address(address),
      m_timers(timers),
      m_events(events),
      m_bFaulty(options.m_faults.Any() && options.m_faults.AppliesTo(static_cast<int>(nIndex))),
      m_telemetry(nIndex, options.m_dNominalVoltage, options.m_bSensor)
{
    m_link.SetWriteGap(SimMs(options.m_nWriteGapMs));
}

void CSimDevice::Connect(SimTime tNow)
{
    std::string sError;
    m_eState = State::Connecting;
    // Success is not reported here: the device stays in Connecting until OnWritable finishes the
    // connect.
    if (!m_link.Open(m_address, sError)) lost("connect failed: " + sError, tNow);
}

void CSimDevice::OnReadable(SimTime tNow)
{
    if (!m_link.IsOpen() || m_link.Connecting()) return;
    std::string sReason;
    bool bOpen = m_link.Receive(m_sIn, sReason);
    // Input is taken before the closed connection is dealt with, because commands may have arrived
    // along with the close; an outlet change they make is kept for the next session.
    takeInput(tNow);
    if (!bOpen) {
        lost(sReason, tNow);
        return;
    }
    pump(tNow);
}

void CSimDevice::OnWritable(SimTime tNow)
{
    if (!m_link.IsOpen()) return;
    if (m_link.Connecting()) {
        std::string sError;
        if (!m_link.FinishConnect(sError)) {
            lost("connect failed: " + sError, tNow);
            return;
        }
        connected(tNow);
    }
    pump(tNow);
}

void CSimDevice::OnTimer(SimTimer eKind, SimTime tNow)
{
    switch (eKind) {
    case SimTimer::Heartbeat: heartbeat(tNow); break;
    case SimTimer::LoginWait: loginWait(); break;
    case SimTimer::Warn: scheduledWarning(tNow); break;
    // Disconnect has already ended the session, so nothing is left to pump.
    case SimTimer::Disconnect: Disconnect(tNow); return;
    case SimTimer::Reply: answerDue(tNow); break;
    // Clearing the flag lets the pump below arm a new Write timer if data still has to wait.
    case SimTimer::Write: m_bWriteArmed = false; break;
    case SimTimer::Reconnect: return;
    }
    pump(tNow);
}

bool CSimDevice::SendWarning(char cCode, const CSimFrames::Items& items, SimTime tNow)
{
    if (!Online()) return false;
    send(CSimFrames::Warning(cCode, items));
    m_events.Device(m_sId, "warn %c", cCode);
    pump(tNow);
    return true;
}

bool CSimDevice::SendReport(SimTime tNow)
{
    if (!Online()) return false;
    send(CSimFrames::IoState(m_nOnMask));
    m_events.Device(m_sId, "report io8=%d", m_nOnMask);
    pump(tNow);
    return true;
}

bool CSimDevice::Disconnect(SimTime tNow)
{
    if (!m_link.IsOpen()) return false;
    // The reset comes before lost, whose Close would otherwise end the connection in the orderly
    // way that Stop uses.
    m_link.Reset();
    lost("reset by the device", tNow);
    return true;
}

void CSimDevice::Stop()
{
    m_link.Close();
    m_eState = State::Idle;
    ++m_nSession;
}

void CSimDevice::connected(SimTime tNow)
{
    m_eState = State::LoggingIn;
    m_events.Device(m_sId, "connected");
    send(CSimFrames::Login(m_sId, m_options.m_sType, m_options.m_sDeviceName, m_options.m_sUser,
                           m_options.m_sPassword),
         true);
    // Heartbeats start with the connection, not with the login, so they also run while the login
    // is unanswered.
    schedule(tNow + SimMs(m_options.m_nHeartbeatMs), SimTimer::Heartbeat);
    schedule(tNow + nLoginWait, SimTimer::LoginWait);
}

void CSimDevice::loginWait()
{
    // A successful login does not cancel this timer, so the state tells whether the wait still
    // matters.
    if (m_eState != State::LoggingIn) return;
    m_events.Device(m_sId, "login not answered after %lld s (wrong user or password, or the host "
                           "serves no more connections)",
                    static_cast<long long>(nLoginWait.count() / 1000));
}

// The host has just registered the device and knows nothing of its outlets: the first report
// tells it, which matters after a reconnect, when outlets may be on.
void CSimDevice::loggedIn(SimTime tNow)
{
    m_eState = State::Online;
    m_events.Device(m_sId, "logged in");
    send(CSimFrames::IoState(m_nOnMask));
    const CSimFaults& faults = m_options.m_faults;
    if (m_bFaulty && faults.m_nDisconnectAfterMs > 0)
        schedule(tNow + SimMs(faults.m_nDisconnectAfterMs), SimTimer::Disconnect);
    if (m_options.m_nWarnEveryMs > 0)
        schedule(tNow + SimMs(m_options.m_nWarnEveryMs), SimTimer::Warn);
}

void CSimDevice::takeInput(SimTime tNow)
{
    if (m_eState == State::LoggingIn) {
        std::string::size_type nAt = m_sIn.find(sLoginReply);
        // The bytes stay in m_sIn, so a reply split across two reads is found once the rest is
        // there.
        if (nAt == std::string::npos) return;
        // Only the reply and what precedes it go; commands that came in the same read are handled
        // by the loop below.
        m_sIn.erase(0, nAt + sLoginReply.size());
        loggedIn(tNow);
    }
    if (m_eState != State::Online) return;
    std::string::size_type nEnd;
    while ((nEnd = m_sIn.find(sTMark)) != std::string::npos) {
        std::string frame = m_sIn.substr(0, nEnd + sTMark.size());
        m_sIn.erase(0, frame.size());
        takeCommand(frame, tNow);
    }
    if (m_sIn.size() > nMaxPendingInput) {
        m_events.Device(m_sId, "dropped %zu bytes from the host without a frame end",
                        m_sIn.size());
        m_sIn.clear();
    }
}

void CSimDevice::takeCommand(std::string frame, SimTime tNow)
{
    // Drops stray bytes ahead of the start mark, such as those left between two frames.
    std::string::size_type nStart = frame.find(sHMark);
    if (nStart != std::string::npos) frame.erase(0, nStart);
    FieldMap fields;
    std::string command;
    int nResult = CPubFun::ParsePackage(frame, fields, command);
    if (nResult != 0) {
        m_events.Device(m_sId, "unreadable frame from the host (%d)", nResult);
        return;
    }
    int nMask = 0;
    if (command == "open" || command == "close") {
        auto it = fields.find("io");
        if (it == fields.end()) {
            m_events.Device(m_sId, "%s without io, ignored", command.c_str());
            return;
        }
        // Keeps the low eight bits, one per outlet: 261 becomes 5. Text that is not a number gives
        // 0, which changes no outlet.
        nMask = std::atoi(std::string(it->second).c_str()) & 0xFF;
        m_events.Device(m_sId, "%s io=%d%s", command.c_str(), nMask, faultNote().c_str());
    } else if (command == "PVC_get") {
        m_events.Device(m_sId, "PVC_get%s", faultNote().c_str());
    } else {
        m_events.Device(m_sId, "unknown command %s, ignored", command.c_str());
        return;
    }
    const CSimFaults& faults = m_options.m_faults;
    // Comes after the event line, so the output shows that the command arrived even though it goes
    // unanswered.
    if (m_bFaulty && faults.m_bNoReply) return;
    if (m_bFaulty && faults.m_nReplyDelayMs > 0) {
        SimTime tDue = tNow + SimMs(faults.m_nReplyDelayMs);
        // The delay is the same for each command, so appending keeps m_pending in due order, which
        // answerDue relies on.
        m_pending.push_back(PENDING_ST{tDue, command, nMask});
        schedule(tDue, SimTimer::Reply);
        return;
    }
    answer(command, nMask, tNow);
}

void CSimDevice::answer(const std::string& command, int nMask, SimTime tNow)
{
    // Runs before the mask changes, so the time up to now is counted with the outlets that were on
    // during it.
    m_telemetry.Advance(tNow, m_nOnMask);
    if (command == "PVC_get") {
        send(m_telemetry.Report(m_nOnMask));
        return;
    }
    // With outlets 5 on, "open" with 2 gives 7, and "close" with 1 then gives 6; bits outside
    // nMask keep their state.
    int nNew = command == "open" ? (m_nOnMask | nMask) : (m_nOnMask & ~nMask);
    m_events.Device(m_sId, "applied %s io=%d io8=%d", command.c_str(), nMask, nNew);
    send(CSimFrames::Confirmation(command, nMask));
    // A command that changes nothing is still confirmed, but no new report follows.
    if (nNew == m_nOnMask) return;
    m_nOnMask = nNew;
    send(CSimFrames::IoState(m_nOnMask));
}

void CSimDevice::answerDue(SimTime tNow)
{
    std::size_t nDue = 0;
    // One timer may answer several due commands; the timers of the others then find nothing due
    // and erase an empty range. The erase waits until after the loop because the references point
    // into the vector.
    while (nDue < m_pending.size() && m_pending[nDue].tDue <= tNow) {
        const PENDING_ST& pending = m_pending[nDue++];
        answer(pending.sCommand, pending.nMask, tNow);
        m_events.Device(m_sId, "answered %s after %d ms", pending.sCommand.c_str(),
                        m_options.m_faults.m_nReplyDelayMs);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(nDue));
}

void CSimDevice::heartbeat(SimTime tNow)
{
    // Queued directly rather than through send, so it is not wrapped as a frame and the checksum
    // and split faults do not touch it.
    m_link.Queue(sHeartbeat);
    schedule(tNow + SimMs(m_options.m_nHeartbeatMs), SimTimer::Heartbeat);
}

// Numbered, so a host can tell whether it lost one; with the readings of the moment.
void CSimDevice::scheduledWarning(SimTime tNow)
{
    m_telemetry.Advance(tNow, m_nOnMask);
    CSimFrames::Items items = {
        {"n", std::to_string(++m_nWarnings)},
        {"v", std::to_string(m_telemetry.VoltageHundredths())},
        {"c", std::to_string(m_telemetry.CurrentHundredths(m_nOnMask))}};
    send(CSimFrames::Warning(m_options.m_cWarnCode, items));
    m_events.Device(m_sId, "warn %c n=%d", m_options.m_cWarnCode, m_nWarnings);
    schedule(tNow + SimMs(m_options.m_nWarnEveryMs), SimTimer::Warn);
}

// A wrong check value on the login would only keep the device out; the fault is for replies.
void CSimDevice::send(const std::string& body, bool bLogin)
{
    const CSimFaults& faults = m_options.m_faults;
    std::string frame = CSimFrames::Wrap(body, m_bFaulty && faults.m_bBadChecksum && !bLogin);
    if (!(m_bFaulty && faults.m_bSplit)) {
        m_link.Queue(std::move(frame));
        return;
    }
    // Each piece is queued separately so that the link's write gap can fall between them.
    for (std::string& piece : CSimFrames::Split(frame)) m_link.Queue(std::move(piece));
}

void CSimDevice::lost(const std::string& reason, SimTime tNow)
{
    m_link.Close();
    m_eState = State::Idle;
    // Raised before the Reconnect timer is scheduled below, which must carry the new number to
    // remain valid.
    ++m_nSession;
    m_sIn.clear();
    m_pending.clear();
    // The old session's Write timer will not reach OnTimer; left set, the flag would keep pump
    // from arming one in the next session.
    m_bWriteArmed = false;
    m_events.Device(m_sId, "disconnected: %s", reason.c_str());
    if (m_options.m_bReconnect)
        schedule(tNow + SimMs(m_options.m_nReconnectDelayMs), SimTimer::Reconnect);
}

void CSimDevice::pump(SimTime tNow)
{
    if (!m_link.IsOpen()) return;
    std::string sError;
    if (!m_link.Flush(tNow, sError)) {
        lost("send failed: " + sError, tNow);
        return;
    }
    SimTime tNext;
    // At most one Write timer is pending, however often pump runs during a gap.
    if (!m_bWriteArmed && m_link.WaitingForGap(tNow, tNext)) {
        schedule(tNext, SimTimer::Write);
        m_bWriteArmed = true;
    }
}

void CSimDevice::schedule(SimTime tWhen, SimTimer eKind)
{
    m_timers.Add(tWhen, m_nIndex, m_nSession, eKind);
}

std::string CSimDevice::faultNote() const
{
    const CSimFaults& faults = m_options.m_faults;
    if (!m_bFaulty) return "";
    // Tested in the same order as in takeCommand, where no reply wins over a delay.
    if (faults.m_bNoReply) return " (not answered)";
    if (faults.m_nReplyDelayMs > 0)
        return " (answer in " + std::to_string(faults.m_nReplyDelayMs) + " ms)";
    return "";
}
