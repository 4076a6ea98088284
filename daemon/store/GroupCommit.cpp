/*
 * Gathers writes from several threads into shared SQLite transactions, so that many callers can be
 * served by one commit. The caller that finds no commit under way becomes the lead: it takes the
 * whole queue, runs it, hands each other caller its outcome, and repeats with whatever queued up
 * meanwhile. The others wait for their outcome, which may instead tell them to take over the lead.
 * The mutex guards the queue and the flags that decide who leads, and is free while the database
 * works.
 */
#include "GroupCommit.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "SqliteConnection.h"
#include "SqliteTransaction.h"

namespace pdulinkd {

bool CGroupCommit::commit(Write write, std::string& error, double waitS)
{
    auto mine = std::make_shared<SPending>();
    mine->write = std::move(write);
    std::future<SOutcome> outcome = mine->outcome.get_future();
    bool leads = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(mine);
        leads = !m_bCommitting;
        m_bCommitting = true;
    }
    if (leads) return lead(mine, error);
    // The lead sets settled after the outcome, so a caller that sees it here finds its future
    // ready and need not block.
    for (int spin = 0; spin < nSpins && !mine->settled.load(std::memory_order_acquire); ++spin)
        std::this_thread::yield();
    if (outcome.wait_for(std::chrono::duration<double>(waitS)) == std::future_status::timeout) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A caller already chosen as lead may not leave, since nobody else would empty the queue.
        // Otherwise it gives up, but its write is not withdrawn and may still be committed after
        // this false.
        if (!mine->handedLead) {
            mine->abandoned = true;
            error = "no commit within " + std::to_string(waitS) + " s";
            return false;
        }
    }
    SOutcome o = outcome.get();
    if (o.lead) return lead(mine, error);
    error = o.error;
    return error.empty();
}

bool CGroupCommit::lead(const std::shared_ptr<SPending>& mine, std::string& error)
{
    bool done = false;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (int n = 0; !m_queue.empty(); ++n) {
        if (n >= nMaxLeadBatches) {
            auto next = std::find_if(m_queue.begin(), m_queue.end(),
                                     [](const auto& p) { return !p->abandoned; });
            // Writes whose callers all gave up are still committed, by this lead.
            if (next != m_queue.end()) {
                (*next)->handedLead = true;
                (*next)->outcome.set_value({true, ""});
                (*next)->settled.store(true, std::memory_order_release);
                // m_bCommitting stays true across the handover, so no newcomer starts a second
                // lead. The chosen caller's write is still in the queue and runs in its own first
                // batch.
                return error.empty();
            }
        }
        Batch batch;
        batch.swap(m_queue);
        lock.unlock();
        std::vector<std::string> errors = run(batch);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (batch[i] == mine) {
                error = errors[i];
                done = true;
            } else {
                batch[i]->outcome.set_value({false, errors[i]});
                batch[i]->settled.store(true, std::memory_order_release);
            }
        }
        lock.lock();
    }
    // Cleared under the lock that showed the queue empty, so the next write to arrive makes its
    // caller the lead.
    m_bCommitting = false;
    return done && error.empty();
}

std::vector<std::string> CGroupCommit::run(const Batch& batch)
{
    std::vector<std::string> errors(batch.size());
    auto lock = m_connection.lock();
    try {
        CSqliteTransaction transaction(m_connection);
        // A write can run twice, here and again alone below, so it must bear being repeated. If
        // the second of three throws, the first has already run once.
        for (const auto& pending : batch) pending->write(m_connection);
        transaction.commit();
        return errors;
    } catch (const std::exception& e) {
        // A lone write has no others to save, so its error stands without a second try.
        if (batch.size() == 1) {
            errors[0] = e.what();
            return errors;
        }
    }
    // One write spoilt the transaction of all: each again alone, so the others are kept.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        try {
            CSqliteTransaction transaction(m_connection);
            batch[i]->write(m_connection);
            transaction.commit();
        } catch (const std::exception& e) {
            errors[i] = e.what();
        }
    }
    return errors;
}

}  // namespace pdulinkd
