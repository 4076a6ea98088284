#ifndef PDULINK_SERVER_SWITCHCHANNEL_H
#define PDULINK_SERVER_SWITCHCHANNEL_H

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "PubFun.h"
#include "ReplyDebt.h"
#include "ReplySignal.h"

// The outlets of one device: the states it last reported and the confirmations of the switch
// commands the host sends it. The connection's thread writes; host threads read. Every value is
// a 32-bit atomic read and written whole, so a read during an "iostate" report may mix old and
// new outlets but never tears one.
//
// A confirmation answers the request that waits only when its action and mask are the ones
// asked for; one that comes after its request gave up is discarded as late (its debt). Every
// confirmation still sets the states it confirms: the device did switch.
class CSwitchChannel {
public:
    using Clock = std::chrono::steady_clock;

    // Connection thread, for an "open" or "close" confirmation: the outlets in its mask take the
    // confirmed state, then a request waiting for exactly this confirmation is woken. False
    // when the frame has no "io" (nothing changed).
    bool ParseOnOffSwitch(FieldMap& fields, const std::string& command);
    // Connection thread, for an "iostate" report: 0, or -1 without "total", -2 without "io8".
    int ParseSwitchState(FieldMap& fields);

    // Host thread holding the signal's turn, before it sends: the confirmation it waits for; a
    // stale signal is dropped.
    void Expect(bool bOpen, int nMask);
    // Host thread, when its wait ended without a signal: true when the confirmation came after
    // all (in the instant between); otherwise the request gives up, and when it timed out
    // (bOwe) a confirmation that comes within `window` is taken for its late answer.
    bool GiveUp(bool bOwe, std::chrono::milliseconds window);

    // Host thread: the eight states, element i for outlet i+1.
    void CopyStates(int* outlets) const;
    // The mask of the outlets that are on.
    int CurrentMask() const;

    std::array<std::atomic<int>, 8> m_nIoState{};
    std::atomic<int> m_nIoTotal{0};    // "total" of the last "iostate" report
    std::atomic<int> m_nOnOffMask{0};  // mask of the last confirmation that answered a request
    CReplySignal m_semSwitch;          // one signal per answering confirmation

private:
    static int Key(bool bOpen, int nMask)
    {
        return static_cast<int>((static_cast<unsigned>(nMask) << 1) | (bOpen ? 1u : 0u));
    }

    std::mutex m_mutex;          // the expectation and the debts change together
    bool m_bExpecting = false;   // guarded by m_mutex
    int m_nExpected = 0;         // Key of the awaited confirmation; guarded by m_mutex
    CReplyDebt m_debt;           // guarded by m_mutex
};

#endif
