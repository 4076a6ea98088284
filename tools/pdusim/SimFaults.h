#ifndef PDUSIM_SIMFAULTS_H
#define PDUSIM_SIMFAULTS_H

// The ways a simulated device can misbehave, so a host can be tried against them. Only the
// devices that AppliesTo picks carry them; the others stay well-behaved, so a run shows whether
// the host keeps serving those while some devices fail.
class CSimFaults {
public:
    int m_nReplyDelayMs = 0;           // every answer to a command goes out this much later
    bool m_bNoReply = false;           // commands are dropped unanswered
    bool m_bBadChecksum = false;       // every frame after the login carries a wrong check value
    bool m_bSplit = false;             // every frame is written in pieces, a short gap apart
    int m_nDisconnectAfterMs = 0;      // the connection is reset this long after each login
    double m_dRatio = 1.0;             // fraction of the devices that carry the faults

    // Some fault is configured at all.
    bool Any() const;
    // Spreads the faulty devices evenly over the indexes 0, 1, 2 ...: with a ratio of 0.5 the
    // second, fourth, sixth ... device; with 0.25 the fourth, eighth ...; with 1 every device.
    bool AppliesTo(int nIndex) const;
};

#endif
