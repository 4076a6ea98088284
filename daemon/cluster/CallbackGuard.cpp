#include "CallbackGuard.h"

#include <cstdint>
#include <mutex>

#include "Clock.h"
#include "LogEvent.h"
#include "RateBound.h"

namespace pdulinkd {

void CCallbackGuard::failed(const char* sCallback, const char* sWhat) noexcept
{
    // One bound for the process: the line says which callback, and any of them may flood.
    static std::mutex mutex;
    static CRateBound bound(10, 1);
    try {
        std::uint64_t nSuppressed = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!bound.admit(nowMono(), nSuppressed)) return;
        }
        CLogEvent(ELogLevel::error, "bus_callback_failed")
            .add("callback", sCallback)
            .add("error", sWhat)
            .add("suppressed", static_cast<long long>(nSuppressed))
            .emit();
    } catch (...) {
        // Out of memory for the line itself: nothing left to tell it with.
    }
}

}  // namespace pdulinkd
