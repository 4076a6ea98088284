#ifndef PDULINK_SERVER_OUTLETEVENTS_H
#define PDULINK_SERVER_OUTLETEVENTS_H

#include <atomic>
#include <string>

#include "pdulink.h"

// Outlet changes of registered devices for the host: one process-wide callback that hears of
// every "iostate" report and every "open" or "close" confirmation, after the states were
// stored, e.g.
//   {"id":"dev-01","io8":5,"reason":"iostate","total":8}
// io8 is the mask of the outlets on after the change, total the "total" of the device's last
// report. Connection threads emit, outside every library lock, so the callback may call back
// into the library.
class COutletEvents {
public:
    // Any thread; null unregisters.
    static void SetCallBack(pdu_callback_t callback);
    // Any thread: whether a callback is registered now.
    static bool Listening() { return m_pCallBack.load() != nullptr; }
    // reason: "iostate", "open" or "close".
    static void Changed(const std::string& id, int nIo8, int nTotal, const char* reason);

private:
    static std::atomic<pdu_callback_t> m_pCallBack;
};

#endif
