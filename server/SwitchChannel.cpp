/*
 * Matches switch confirmations from the connection thread to the host thread whose request awaits
 * them. Request() takes the turn, lets Expect() record the awaited key, and only then sends the
 * frame; ParseOnOffSwitch() compares keys under m_mutex and posts the signal. GiveUp() withdraws
 * the expectation under the same mutex, so a confirmation either answers the request or finds none
 * waiting. The outlet states are atomics kept outside that mutex.
 */
#include "SwitchChannel.h"

#include <cstdlib>

#include "LinkSettings.h"
#include "LogGlobals.h"
#include "pdulink.h"

namespace {
const char* const sSource = "DeviceConnection";
}

bool CSwitchChannel::ParseOnOffSwitch(FieldMap& fields, const std::string& command)
{
    auto io = fields.find("io");
    if (io == fields.end()) return false;
    const std::string sMask(io->second);
    const int nMask = std::atoi(sMask.c_str());
    PDU_LOG(sSource, "open/close:%s", sMask.c_str());
    int confirmed[8];
    CPubFun::ParseSwitch(nMask, confirmed);
    const bool bOpen = command == "open";
    for (int i = 0; i < 8; ++i)
        if (confirmed[i] == 1) m_nIoState[i] = bOpen ? 1 : 0;

    // Action and mask share one key: open with mask 5 gives 11, close with mask 5 gives 10.
    const int nKey = Key(bOpen, nMask);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Debts are settled first, so a late answer to an abandoned request cannot pass for the answer
    // to a new one with the same key.
    if (m_debt.settle(nKey, Clock::now())) {
        PDU_LOG(sSource, "late confirmation discarded: %s io=%d", command.c_str(), nMask);
    } else if (m_bExpecting && nKey == m_nExpected) {
        m_bExpecting = false;
        m_nOnOffMask = nMask;
        m_semSwitch.post();
    } else {
        PDU_LOG(sSource, "confirmation answers no request: %s io=%d", command.c_str(), nMask);
    }
    return true;
}

int CSwitchChannel::ParseSwitchState(FieldMap& fields)
{
    auto total = fields.find("total");
    if (total == fields.end()) return -1;
    m_nIoTotal = std::atoi(std::string(total->second).c_str());
    auto io8 = fields.find("io8");
    // The new total is already stored when this returns -2; the outlet states are untouched.
    if (io8 == fields.end()) return -2;
    int states[8];
    CPubFun::ParseSwitch(std::atoi(std::string(io8->second).c_str()), states);
    for (int i = 0; i < 8; ++i) m_nIoState[i] = states[i];
    return 0;
}

int CSwitchChannel::Request(bool bOpen, int nMask, const std::string& frame,
                            const SendFunction& send)
{
    const CLinkSettings settings = CLinkSettings::Get();
    std::unique_lock<CReplySignal::Turn> turn(m_semSwitch.turn(), std::defer_lock);
    if (!turn.try_lock_for(settings.turnWait)) return PDU_E_TIMEOUT;
    // Must precede the send: a fast confirmation would otherwise find no expectation and be
    // dropped.
    Expect(bOpen, nMask);
    if (!send(frame)) {
        GiveUp(false, settings.lateReplyWindow);
        return PDU_E_NO_DEVICE;
    }
    CReplySignal::Wait wait = m_semSwitch.waitFor(settings.replyWait);
    bool bAnswered = wait == CReplySignal::Wait::Signalled ||
                     GiveUp(wait == CReplySignal::Wait::TimedOut, settings.lateReplyWindow);
    PDU_LOG(sSource, "sem_timedwait:%d", bAnswered ? 1 : 0);
    if (!bAnswered) return PDU_E_TIMEOUT;
    PDU_LOG(sSource, "open/close success");
    return PDU_OK;
}

void CSwitchChannel::Expect(bool bOpen, int nMask)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_semSwitch.discard();
    m_bExpecting = true;
    m_nExpected = Key(bOpen, nMask);
}

bool CSwitchChannel::GiveUp(bool bOwe, std::chrono::milliseconds window)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The expectation is already cleared, so the confirmation was posted under this mutex after
    // the wait ended; taking it keeps the signal from staying pending.
    if (!m_bExpecting) return m_semSwitch.take();
    m_bExpecting = false;
    if (bOwe) m_debt.owe(m_nExpected, Clock::now() + window);
    return false;
}

void CSwitchChannel::CopyStates(int* outlets) const
{
    for (int i = 0; i < 8; ++i) outlets[i] = m_nIoState[i];
}

int CSwitchChannel::CurrentMask() const
{
    int nMask = 0;
    for (int i = 0; i < 8; ++i)
        if (m_nIoState[i] == 1) nMask |= 1 << i;
    return nMask;
}
