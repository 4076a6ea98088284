#ifndef PDULINKD_GROUP_COMMIT_H
#define PDULINKD_GROUP_COMMIT_H

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pdulinkd {

class CSqliteConnection;

// Writes of many threads through one connection, committed together: a caller hands in its
// write and waits until the transaction holding it is committed. The first caller to find no
// commit under way leads: it runs a transaction on its own thread with every write queued so
// far, then goes on with what queued meanwhile, up to nMaxLeadBatches transactions, before it
// hands the lead to the first caller still queued. One caller alone pays one transaction and
// no thread hand-off; under load a transaction carries many writes, and the commits follow
// each other without waiting for a sleeping thread to wake and lead (on a busy machine that
// wake-up, not the commit, would set the pace). Each caller waits on its own future, woken
// alone when its write is committed or the lead is handed to it.
//
// A write that throws spoils its transaction; the others of it are then committed again one
// by one, so that only that write is lost.
//
// Any thread. The connection is used by this object only, with its lock held for each
// transaction; a write runs on whichever caller's thread commits it, must not call back in,
// and owns what it uses (captures by value): it may run after a caller that gave up returned.
class CGroupCommit {
public:
    using Write = std::function<void(CSqliteConnection&)>;

    explicit CGroupCommit(CSqliteConnection& connection) : m_connection(connection) {}

    // True once write is committed; false with error when it or its transaction failed, or
    // when no commit came within waitS (it may still be committed after that).
    bool commit(Write write, std::string& error, double waitS = 30);

private:
    static constexpr int nMaxLeadBatches = 8;
    // A waiter yields this many times before it sleeps: a commit takes some tens of
    // microseconds, about what a sleeping thread needs to be woken and run again.
    static constexpr int nSpins = 100;

    struct SOutcome {
        bool lead = false;  // this caller leads now; else its write is committed (or failed)
        std::string error;
    };
    struct SPending {
        Write write;
        std::promise<SOutcome> outcome;
        std::atomic<bool> settled{false};  // outcome is set
        bool abandoned = false;  // its caller gave up; guarded by m_mutex
        bool handedLead = false;  // guarded by m_mutex
    };
    using Batch = std::vector<std::shared_ptr<SPending>>;

    // Commits batches as the lead until the queue is empty or the lead is handed on; mine's
    // own result into error. Called with m_bCommitting set for this caller.
    bool lead(const std::shared_ptr<SPending>& mine, std::string& error);
    // The batch in one transaction; each write's error, "" when it was kept.
    std::vector<std::string> run(const Batch& batch);

    CSqliteConnection& m_connection;
    std::mutex m_mutex;
    Batch m_queue;
    bool m_bCommitting = false;
};

}  // namespace pdulinkd

#endif
