#include "SwitchChannel.h"

#include <cstdlib>

#include "LogGlobals.h"

void CSwitchChannel::ParseOnOffSwitch(FieldMap& fields, const std::string& command)
{
    auto io = fields.find("io");
    if (io == fields.end()) return;
    m_nOnOffMask = std::atoi(io->second.c_str());
    PDU_LOG("DeviceConnection", "open/close:%s", io->second.c_str());
    int confirmed[8];
    CPubFun::ParseSwitch(m_nOnOffMask, confirmed);
    int nState = command == "open" ? 1 : 0;
    for (int i = 0; i < 8; ++i)
        if (confirmed[i] == 1) m_nIoState[i] = nState;
    m_semSwitch.post();
}

int CSwitchChannel::ParseSwitchState(FieldMap& fields)
{
    auto total = fields.find("total");
    if (total == fields.end()) return -1;
    m_nIoTotal = std::atoi(total->second.c_str());
    auto io8 = fields.find("io8");
    if (io8 == fields.end()) return -2;
    int states[8];
    CPubFun::ParseSwitch(std::atoi(io8->second.c_str()), states);
    for (int i = 0; i < 8; ++i) m_nIoState[i] = states[i];
    return 0;
}

void CSwitchChannel::CopyStates(int* outlets) const
{
    for (int i = 0; i < 8; ++i) outlets[i] = m_nIoState[i];
}
