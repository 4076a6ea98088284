#ifndef PDULINK_SERVER_SWITCHCHANNEL_H
#define PDULINK_SERVER_SWITCHCHANNEL_H

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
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
    // Sends one frame to the device; false when the connection is gone.
    using SendFunction = std::function<bool(const std::string&)>;

    // Connection thread, for an "open" or "close" confirmation: the outlets in its mask take the
    // confirmed state, then a request waiting for exactly this confirmation is woken. False
    // when the frame has no "io" (nothing changed).
    bool ParseOnOffSwitch(FieldMap& fields, const std::string& command);
    // Connection thread, for an "iostate" report: 0, or -1 without "total", -2 without "io8".
    int ParseSwitchState(FieldMap& fields);

    // Host thread: one switch request. Waits for its turn, sends `frame` (the "open" or "close"
    // of nMask) and waits for exactly its confirmation, each wait bounded by the link settings.
    // 0; -8 when the turn or the confirmation did not come in time; -6 when the frame could not
    // be sent.
    int Request(bool bOpen, int nMask, const std::string& frame, const SendFunction& send);

    // Host thread: the eight states, element i for outlet i+1.
    void CopyStates(int* outlets) const;
    // The mask of the outlets that are on.
    int CurrentMask() const;

    std::array<std::atomic<int>, 8> m_nIoState{};
    std::atomic<int> m_nIoTotal{0};    // "total" of the last "iostate" report
    std::atomic<int> m_nOnOffMask{0};  // mask of the last confirmation that answered a request
    CReplySignal m_semSwitch;          // one signal per answering confirmation

private:
    // Holding the signal's turn, before the send: the confirmation awaited; a stale signal is
    // dropped.
    void Expect(bool bOpen, int nMask);
    // When the wait ended without a signal: true when the confirmation came after all (in the
    // instant between); otherwise the request gives up, and when it timed out (bOwe) a
    // confirmation that comes within `window` is taken for its late answer.
    bool GiveUp(bool bOwe, std::chrono::milliseconds window);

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
