#ifndef PDULINKD_CLUSTER_SUBSCRIPTIONEND_H
#define PDULINKD_CLUSTER_SUBSCRIPTIONEND_H

#include <nats/nats.h>

#include <condition_variable>
#include <mutex>

namespace pdulinkd {

// Lets the owner of an asynchronous subscription wait until libnats has returned from its last
// delivery, so the object the callback points at can go. Arm it right after subscribing.
class CSubscriptionEnd {
public:
    void Arm(natsSubscription* pSubscription);
    // Unsubscribes, destroys the subscription and waits up to five seconds for the last delivery.
    void Close(natsSubscription* pSubscription);

private:
    static void onComplete(void* closure);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bArmed = false;
    bool m_bDone = false;
};

}  // namespace pdulinkd

#endif
