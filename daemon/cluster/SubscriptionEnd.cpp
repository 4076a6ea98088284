/*
 * Closes a subscription, then blocks until the library's completion callback has set m_bDone,
 * which the two threads share under m_mutex.
 */
#include "SubscriptionEnd.h"

#include <chrono>

#include "CallbackGuard.h"
#include "NatsError.h"

namespace pdulinkd {

void CSubscriptionEnd::Arm(natsSubscription* pSubscription)
{
    NatsCheck(natsSubscription_SetOnCompleteCB(pSubscription, &CSubscriptionEnd::onComplete, this),
              "subscription end");
    m_bArmed = true;
}

void CSubscriptionEnd::Close(natsSubscription* pSubscription)
{
    natsSubscription_Unsubscribe(pSubscription);
    natsSubscription_Destroy(pSubscription);
    // Unarmed, nothing would set m_bDone and the wait would last its full five seconds.
    if (!m_bArmed) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_bDone; });
}

void CSubscriptionEnd::onComplete(void* closure)
{
    CCallbackGuard::run("subscription end", [closure] {
        auto* self = static_cast<CSubscriptionEnd*>(closure);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_bDone = true;
        // Notified with the mutex held, so Close() cannot return and let this object go before
        // notify_all is done.
        self->m_cv.notify_all();
    });
}

}  // namespace pdulinkd
