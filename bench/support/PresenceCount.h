#ifndef PDULINK_BENCH_PRESENCECOUNT_H
#define PDULINK_BENCH_PRESENCECOUNT_H

// Devices as the host hears of them: the library's presence events counted, for a run that
// must know when thousands are online without polling the device list (which would load the
// process it measures). Process-wide, like the callback it registers; the counts are written on
// the library's threads and read by any.
class CPresenceCount {
public:
    // Registers the counting callback with the library.
    static void Listen();
    // Online events less offline events, never below zero.
    static long Online();
    static long Offline();
};

#endif
