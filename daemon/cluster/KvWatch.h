#ifndef PDULINKD_CLUSTER_KVWATCH_H
#define PDULINKD_CLUSTER_KVWATCH_H

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace pdulinkd {

class CKvBucket;

// One change of a watched bucket: a put, or the key's deletion or purge (m_bDeleted).
struct CKvChange {
    std::string m_sKey;
    std::string m_sValue;
    std::uint64_t m_nRevision = 0;
    bool m_bDeleted = false;
};

class IKvListener {
public:
    virtual ~IKvListener() = default;
    // On the watch's own thread, in revision order: first the bucket's current entries, then
    // every change as it happens.
    virtual void OnChange(const CKvChange& change) = 0;
};

// Follows every key of a bucket on a thread of its own, owned by this object and ended by its
// destructor, which the listener outlives.
class CKvWatch {
public:
    CKvWatch(CKvBucket& bucket, IKvListener& listener);
    ~CKvWatch();
    CKvWatch(const CKvWatch&) = delete;
    CKvWatch& operator=(const CKvWatch&) = delete;

    // True once the bucket's entries at the start have all been passed on, within the window.
    bool WaitInitial(std::chrono::milliseconds window);

private:
    void run();

    IKvListener& m_listener;
    kvWatcher* m_pWatcher = nullptr;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bInitial = false;
    std::thread m_thread;
};

}  // namespace pdulinkd

#endif
