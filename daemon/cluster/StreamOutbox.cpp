/*
 * Publishes queued events to JetStream in batches from one thread and, overflow aside, takes an
 * event off the queue only once it was acknowledged. Post() gives each event an id; run() calls
 * publishBatch(), which sends copies of the queue's front and waits, while onAck() collects the
 * acknowledged ids in m_acked. The batch is then matched against the queue's front, and what was
 * not acknowledged stays there for the next round. m_mutex guards the queue, the ids, the counters
 * and the stopping state, and is not held while the network is used.
 */
#include "StreamOutbox.h"

#include <algorithm>
#include <vector>

#include "CallbackGuard.h"
#include "NatsError.h"
#include "NatsLink.h"

namespace pdulinkd {

namespace {
constexpr std::size_t kBatch = 256;
constexpr int kAckWaitMs = 2000;
constexpr auto kRetryPause = std::chrono::milliseconds(200);
constexpr auto kStopGrace = std::chrono::seconds(2);
}  // namespace

CStreamOutbox::CStreamOutbox(CNatsLink& link, const std::string& sNode, std::size_t nCapacity)
    : m_link(link), m_sNode(sNode), m_nCapacity(nCapacity)
{
    jsOptions opts;
    jsOptions_Init(&opts);
    opts.Wait = kAckWaitMs;
    // A whole batch may be in flight at once without the publish calls stalling.
    opts.PublishAsync.MaxPending = static_cast<int64_t>(kBatch);
    opts.PublishAsync.AckHandler = &CStreamOutbox::onAck;
    opts.PublishAsync.AckHandlerClosure = this;
    NatsCheck(natsConnection_JetStream(&m_pJetStream, link.Connection(), &opts),
              "JetStream context for the stream");
    // Ids stay unique across restarts of the node within the stream's duplicate window.
    auto nNow = std::chrono::system_clock::now().time_since_epoch().count();
    m_sIdPrefix = sNode + "-" + std::to_string(nNow) + "-";
    // Last, because run() uses the context and m_sIdPrefix at once.
    m_thread = std::thread(&CStreamOutbox::run, this);
}

CStreamOutbox::~CStreamOutbox()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
        // Set under the same lock as the flag, so run() cannot see the flag without its time
        // limit.
        m_stopBy = std::chrono::steady_clock::now() + kStopGrace;
    }
    m_cv.notify_all();
    m_thread.join();
    // Only after the join, as the thread publishes through this context.
    jsCtx_Destroy(m_pJetStream);
}

void CStreamOutbox::Post(const std::string& sSubject, const std::string& sBody)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With a capacity of 3 and events 1, 2, 3 queued, posting 4 leaves 2, 3, 4 and adds one to
        // the dropped count.
        if (m_queue.size() >= m_nCapacity) {
            m_queue.pop_front();
            ++m_nDropped;
        }
        m_queue.push_back({m_sIdPrefix + std::to_string(++m_nSequence), sSubject, sBody});
    }
    m_cv.notify_all();
}

bool CStreamOutbox::WaitEmpty(std::chrono::milliseconds window)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // run() notifies after each batch, which is when the queue can have become empty.
    return m_cv.wait_for(lock, window, [this] { return m_queue.empty(); });
}

std::uint64_t CStreamOutbox::Stored() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nStored;
}

std::uint64_t CStreamOutbox::Dropped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nDropped;
}

std::uint64_t CStreamOutbox::Resent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nResent;
}

void CStreamOutbox::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_bStopping || !m_queue.empty(); });
        // An empty queue here means stopping. With a backlog the loop goes on until m_stopBy,
        // which is looked at only between batches, so a batch under way is finished first.
        if (m_queue.empty() || (m_bStopping && std::chrono::steady_clock::now() >= m_stopBy))
            return;
        lock.unlock();
        bool bAll = publishBatch();
        lock.lock();
        m_cv.notify_all();
        if (!bAll) m_cv.wait_for(lock, kRetryPause);
    }
}

bool CStreamOutbox::publishBatch()
{
    std::vector<Item> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t n = std::min(kBatch, m_queue.size());
        // Copied, not moved: the queue keeps the originals until their acknowledgements are in.
        batch.assign(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(n));
        m_acked.clear();
    }
    for (const Item& item : batch) sendAsync(item);
    jsPubOptions wait;
    jsPubOptions_Init(&wait);
    wait.MaxWait = kAckWaitMs;
    // Taking the pending list makes the library let go of those messages, so they no longer count
    // against MaxPending when the next batch is sent.
    if (js_PublishAsyncComplete(m_pJetStream, &wait) != NATS_OK) {
        // What is still pending is sent again from the queue's copies on the next round.
        natsMsgList pending;
        if (js_PublishAsyncGetPendingList(&pending, m_pJetStream) == NATS_OK)
            natsMsgList_Destroy(&pending);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t nDone = 0;
    // The queue's front is still the batch: Post appends, and drops from the front only past the
    // capacity, which a batch of kBatch cannot reach unless the capacity is tiny.
    auto front = m_queue.begin();
    // For a batch 1, 2, 3 with 1 and 3 acknowledged, kept ends up holding 2, Stored grows by 2 and
    // Resent by 1, and 2 goes back ahead of all that was posted meanwhile.
    std::deque<Item> kept;
    for (const Item& item : batch) {
        if (front == m_queue.end() || front->m_sId != item.m_sId) break;
        if (m_acked.count(item.m_sId)) {
            ++nDone;
        } else {
            kept.push_back(std::move(*front));
            ++m_nResent;
        }
        front = m_queue.erase(front);
    }
    m_nStored += nDone;
    m_queue.insert(m_queue.begin(), std::make_move_iterator(kept.begin()),
                   std::make_move_iterator(kept.end()));
    return kept.empty();
}

void CStreamOutbox::sendAsync(const Item& item)
{
    natsMsg* msg = nullptr;
    // An item that could not be built or sent gets no acknowledgement, so publishBatch() keeps it
    // for another try.
    if (natsMsg_Create(&msg, item.m_sSubject.c_str(), nullptr, item.m_sBody.data(),
                       static_cast<int>(item.m_sBody.size())) != NATS_OK)
        return;
    // The stream recognises a repeat by this header, and onAck() reads it back to tell which item
    // was stored.
    natsMsgHeader_Set(msg, "Nats-Msg-Id", item.m_sId.c_str());
    natsMsgHeader_Set(msg, "Pdu-Node", m_sNode.c_str());
    jsPubOptions opts;
    jsPubOptions_Init(&opts);
    opts.MaxWait = kAckWaitMs;
    js_PublishMsgAsync(m_pJetStream, &msg, &opts);
    natsMsg_Destroy(msg);   // null when the library took it
}

void CStreamOutbox::onAck(jsCtx*, natsMsg* msg, jsPubAck* pa, jsPubAckErr* pae, void* closure)
{
    CCallbackGuard::run("stream acknowledgement", [&] {
        auto* self = static_cast<CStreamOutbox*>(closure);
        const char* id = nullptr;
        // Only an acknowledgement without an error counts. One for a duplicate counts too, since
        // the event is then already in the stream.
        if (pa && !pae && natsMsgHeader_Get(msg, "Nats-Msg-Id", &id) == NATS_OK) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_acked.insert(id);
        }
    });
    // The handler owns the message, so it is freed whether or not it was acknowledged.
    natsMsg_Destroy(msg);
}

}  // namespace pdulinkd
