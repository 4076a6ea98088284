#include "SimFaults.h"

#include <cmath>

bool CSimFaults::Any() const
{
    return m_nReplyDelayMs > 0 || m_bNoReply || m_bBadChecksum || m_bSplit ||
           m_nDisconnectAfterMs > 0;
}

bool CSimFaults::AppliesTo(int nIndex) const
{
    // The count of faulty devices among the first n is floor(n * ratio); device n-1 is faulty
    // when that count steps up at it. The small margin keeps 10 * 0.1 from landing below 1.
    auto faultyAmong = [this](int n) { return std::floor(n * m_dRatio + 1e-9); };
    return faultyAmong(nIndex + 1) > faultyAmong(nIndex);
}
