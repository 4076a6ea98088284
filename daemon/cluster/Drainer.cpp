/*
 * Closes the held devices in batches on a thread that Start creates once and the destructor stops
 * and joins. The mutex guards the flags and the closed count, which callers may read meanwhile.
 */
#include "Drainer.h"

#include <algorithm>
#include <chrono>

#include "LogEvent.h"

namespace pdulinkd {

CDrainer::CDrainer(ListFn list, CloseFn close, int nPerStep, int nStepMs)
    : m_list(std::move(list)), m_close(std::move(close)), m_nPerStep(nPerStep), m_nStepMs(nStepMs)
{
}

CDrainer::~CDrainer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that run cannot miss it between testing the flag and going to
        // sleep.
        m_bStop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

int CDrainer::Start()
{
    // Counted on every call, so a repeated Start reports what is held at that moment without a
    // second thread.
    int nHeld = static_cast<int>(m_list().size());
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bDraining) {
        m_bDraining = true;
        m_thread = std::thread(&CDrainer::run, this);
        CLogEvent(ELogLevel::info, "drain_started")
            .add("devices", nHeld)
            .add("per_step", m_nPerStep)
            .add("step_ms", m_nStepMs)
            .emit();
    }
    return nHeld;
}

bool CDrainer::Draining() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bDraining;
}

int CDrainer::Closed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nClosed;
}

// Devices that log in here again while the node drains (the balancer may still send some) are
// closed too, in later steps: the drain lasts until the node stops.
void CDrainer::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStop) {
        // Listing and closing run unlocked, so Draining, Closed and the destructor need not wait
        // for them to take the mutex.
        lock.unlock();
        std::vector<std::string> held = m_list();
        // With 45 devices and 20 per step, the steps close 20, 20 and 5 if closed devices leave
        // the list and none return.
        std::size_t n = std::min(held.size(), static_cast<std::size_t>(m_nPerStep));
        for (std::size_t i = 0; i < n; ++i) m_close(held[i]);
        if (n > 0)
            CLogEvent(ELogLevel::info, "drain_step")
                .add("closed", static_cast<long long>(n))
                .add("left", static_cast<long long>(held.size() - n))
                .emit();
        lock.lock();
        m_nClosed += static_cast<int>(n);
        // Stopping cuts the pause short; an empty list does not end the loop.
        m_cv.wait_for(lock, std::chrono::milliseconds(m_nStepMs), [this] { return m_bStop; });
    }
}

}  // namespace pdulinkd
