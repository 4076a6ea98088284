#ifndef PDULINK_SERVER_SWITCHCHANNEL_H
#define PDULINK_SERVER_SWITCHCHANNEL_H

#include <array>
#include <atomic>
#include <string>

#include "PubFun.h"
#include "ReplySignal.h"

// The outlets of one device: the states it last reported and the confirmations of the switch
// commands the host sends it. The connection's thread writes; host threads read. Every value is
// a 32-bit atomic read and written whole, so a read during an "iostate" report may mix old and
// new outlets but never tears one.
class CSwitchChannel {
public:
    // Connection thread, for an "open" or "close" confirmation: the outlets in its mask take the
    // confirmed state, then a waiting request is woken.
    void ParseOnOffSwitch(FieldMap& fields, const std::string& command);
    // Connection thread, for an "iostate" report: 0, or -1 without "total", -2 without "io8".
    int ParseSwitchState(FieldMap& fields);

    // Host thread: the eight states, element i for outlet i+1.
    void CopyStates(int* outlets) const;

    std::array<std::atomic<int>, 8> m_nIoState{};
    std::atomic<int> m_nIoTotal{0};    // "total" of the last "iostate" report
    std::atomic<int> m_nOnOffMask{0};  // mask of the last confirmation
    CReplySignal m_semSwitch;          // one signal per confirmation
};

#endif
