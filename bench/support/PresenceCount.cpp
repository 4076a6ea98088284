/*
 * Keeps two process-wide counters that the library's event callback updates by searching the event
 * text.
 */
#include "PresenceCount.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pdulink.h"

namespace {
std::atomic<long> g_nOnline{0};
std::atomic<long> g_nOffline{0};

void onPresence(const char*, const char* text, int)
{
    if (std::strstr(text, "\"event\":\"online\"")) ++g_nOnline;
    if (std::strstr(text, "\"event\":\"offline\"")) {
        // The online count is a balance while offline is a running total: three arrivals and one
        // departure give 2 and 1.
        --g_nOnline;
        ++g_nOffline;
    }
}
}  // namespace

void CPresenceCount::Listen() { pdu_set_event_callback(onPresence); }

long CPresenceCount::Online() { return std::max(0L, g_nOnline.load()); }

long CPresenceCount::Offline() { return g_nOffline.load(); }
