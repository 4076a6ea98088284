#include "KvWatch.h"

#include "CallbackGuard.h"
#include "KvBucket.h"
#include "NatsError.h"

namespace pdulinkd {

namespace {
constexpr int kNextWaitMs = 250;
}

CKvWatch::CKvWatch(CKvBucket& bucket, IKvListener& listener) : m_listener(listener)
{
    // A bucket just made may not take consumers for a moment yet.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    natsStatus s;
    while ((s = kvStore_WatchAll(&m_pWatcher, bucket.Store(), nullptr)) != NATS_OK &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    NatsCheck(s, "key-value watch");
    m_thread = std::thread(&CKvWatch::run, this);
}

CKvWatch::~CKvWatch()
{
    m_bStop = true;
    kvWatcher_Stop(m_pWatcher);
    m_thread.join();
    kvWatcher_Destroy(m_pWatcher);
}

bool CKvWatch::WaitInitial(std::chrono::milliseconds window)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, window, [this] { return m_bInitial; });
}

void CKvWatch::run()
{
    while (!m_bStop) {
        kvEntry* e = nullptr;
        natsStatus s = kvWatcher_Next(&e, m_pWatcher, kNextWaitMs);
        if (s == NATS_TIMEOUT) continue;
        if (s != NATS_OK) {
            // Stopped, or the link is between servers: the watcher resumes by itself.
            if (m_bStop) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (!e) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bInitial = true;
            m_cv.notify_all();
            continue;
        }
        CKvChange change;
        change.m_sKey = kvEntry_Key(e);
        change.m_nRevision = kvEntry_Revision(e);
        change.m_bDeleted = kvEntry_Operation(e) != kvOp_Put;
        if (!change.m_bDeleted)
            change.m_sValue.assign(static_cast<const char*>(kvEntry_Value(e)),
                                   static_cast<std::size_t>(kvEntry_ValueLen(e)));
        kvEntry_Destroy(e);
        // Every node watches the same buckets: a value that made a listener throw must not
        // end this thread, and with it the process, on all of them at once.
        CCallbackGuard::run("bucket watch", [&] { m_listener.OnChange(change); });
    }
}

}  // namespace pdulinkd
