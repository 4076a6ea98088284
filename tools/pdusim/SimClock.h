#ifndef PDUSIM_SIMCLOCK_H
#define PDUSIM_SIMCLOCK_H

#include <chrono>

// The simulator's single time base: timers, write gaps and energy counters all run on it.
using SimClock = std::chrono::steady_clock;
using SimTime = SimClock::time_point;
using SimMs = std::chrono::milliseconds;

#endif
