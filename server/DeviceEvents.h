#ifndef PDULINK_SERVER_DEVICEEVENTS_H
#define PDULINK_SERVER_DEVICEEVENTS_H

#include <atomic>
#include <string>

#include "EventBudget.h"
#include "pdulink.h"

// Device presence for the host: one process-wide callback that hears of every accepted login,
// every end of a registered connection and every refused login, so a host need not poll the
// device list. Each event is a compact JSON object, e.g.
//   {"device":"rack-a","event":"online","id":"dev-01","ip":"10.0.0.7","type":"1","user":"ops"}
//   {"event":"offline","id":"dev-01","ip":"10.0.0.7","reason":"timeout"}
//   {"event":"login_refused","id":"dev-09","ip":"10.0.0.9","reason":"credentials"}
// The callback's first argument is the device identifier ("" for a refused login without one).
// Refused logins are rate-limited, since anyone who reaches the port can cause them: an event
// that follows some held back says how many with "suppressed":N.
//
// Connection threads emit; each event reads the callback once, and is emitted outside every
// library lock, so the callback may call back into the library. Passwords never appear.
class CDeviceEvents {
public:
    // Any thread; null unregisters.
    static void SetCallBack(pdu_callback_t callback);

    static void Online(const std::string& id, const std::string& ip, const std::string& type,
                       const std::string& device, const std::string& user);
    // reason: "closed", "timeout", "error", "stopped", "replaced" or "disconnected".
    static void Offline(const std::string& id, const std::string& ip, const char* reason);
    // reason: "credentials", "unconfigured" or "bad_id". An identifier that is not valid UTF-8
    // reaches the host with U+FFFD in place of its invalid bytes.
    static void LoginRefused(const std::string& id, const std::string& ip, const char* reason);

private:
    template <class Fill>
    static void Emit(const char* event, const std::string& id, const std::string& ip,
                     Fill&& fill);

    static std::atomic<pdu_callback_t> m_pCallBack;
    static CEventBudget m_refusals;
};

#endif
