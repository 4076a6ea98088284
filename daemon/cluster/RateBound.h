#ifndef PDULINKD_CLUSTER_RATEBOUND_H
#define PDULINKD_CLUSTER_RATEBOUND_H

#include <cstdint>

namespace pdulinkd {

// How often a line that a stranger can cause may reach the log: a burst, then a steady rate
// (a token bucket). With a burst of 10 and 1 a second, 1,000 refusals in a second log 10 lines
// and the next line, a second later, says 990 were left out:
//   admit(0.0) x10 -> true, suppressed 0;  admit(0.1) x990 -> false;  admit(1.1) -> true, 990
// Not locked: its owner holds the lock around admit.
class CRateBound {
public:
    CRateBound(double burst, double perSecond);

    // Whether a line may be written at monotonic time now (seconds); when it may, suppressed
    // is how many were refused since the last one admitted.
    bool admit(double now, std::uint64_t& suppressed);

private:
    double m_burst;
    double m_perSecond;
    double m_tokens;
    double m_last = 0;
    bool m_bStarted = false;
    std::uint64_t m_nSuppressed = 0;
};

}  // namespace pdulinkd

#endif
