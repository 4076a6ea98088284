#ifndef PDULINKD_CLOCK_H
#define PDULINKD_CLOCK_H

#include <chrono>

namespace pdulinkd {

// Wall-clock time in Unix seconds, the unit of every time the API shows ("since", "time").
inline double nowUnix()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Monotonic seconds, for deadlines and durations only.
inline double nowMono()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace pdulinkd

#endif
