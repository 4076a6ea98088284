/*
 * Lets one request per scope and key run and replays its answer to repeats. An entry is a row
 * under the digest of both, pending while its status is NULL: begin() inserts it, finish() fills
 * in the answer, and forget() deletes it so that a retry can be first again. The table's primary
 * key decides which of several callers is first; the others poll the row. Nothing is kept in
 * memory between calls.
 */
#include "SqlIdempotencyKeys.h"

#include <thread>

#include "../model/Clock.h"
#include "StateDatabase.h"
#include "StoreError.h"

namespace pdulinkd {

namespace {

// finish() wakes no waiter, so this interval is roughly how late a replay can come.
constexpr auto pollEvery = std::chrono::milliseconds(50);
const double dWindowS = std::chrono::duration<double>(IIdempotencyKeys::window).count();

}  // namespace

bool CSqlIdempotencyKeys::create(const std::string& digest)
{
    // Shared because the write may still run after commit() has timed out.
    auto made = std::make_shared<bool>(false);
    double now = nowUnix();
    std::string error;
    bool ok = m_db.writes().commit(
        [digest, now, made](CSqliteConnection& c) {
            // An expired row that prune() has not reached would block the insert. Both statements
            // are in one write, so no other caller's write comes between them. An ignored insert
            // changes 0 rows, hence 1 means that this call made the entry.
            c.statement("DELETE FROM idempotency WHERE key = ? AND created < ?")
                .bind(1, digest)
                .bind(2, now - dWindowS)
                .run();
            c.statement("INSERT OR IGNORE INTO idempotency(key, created) VALUES(?, ?)")
                .bind(1, digest)
                .bind(2, now)
                .run();
            *made = c.changes() == 1;
        },
        error);
    if (!ok) m_db.report("an idempotency key was not kept: " + error);
    // Unkept, the request runs as it would without the header rather than not at all.
    return !ok || *made;
}

// False also covers an expired entry and a failed read, and begin() answers each by trying
// create() again. The answer is left untouched while the entry is pending.
bool CSqlIdempotencyKeys::stored(const std::string& digest, SAnswer& answer, bool& pending) const
{
    CSqliteConnection& c = m_db.reader();
    auto lock = c.lock();
    try {
        CSqliteStatement& s = c.statement("SELECT status, answer FROM idempotency "
                                          "WHERE key = ? AND created >= ?");
        s.bind(1, digest).bind(2, nowUnix() - dWindowS);
        if (!s.step()) return false;
        pending = s.isNull(0);
        if (!pending) answer = {static_cast<int>(s.integer(0)), s.text(1)};
        s.reset();
        return true;
    } catch (const CStoreError& e) {
        m_db.report(std::string("an idempotency key could not be read: ") + e.what());
        return false;
    }
}

IIdempotencyKeys::ETurn CSqlIdempotencyKeys::begin(const std::string& scope,
                                                   const std::string& key, SAnswer& answer,
                                                   std::chrono::milliseconds wait)
{
    const std::string d = digest(scope, key);
    if (create(d)) return ETurn::first;
    // A steady clock, so that setting the system time does not alter the wait.
    auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        bool pending = false;
        // Gone between the create and the read: it expired, so this is a first request again.
        if (!stored(d, answer, pending)) return create(d) ? ETurn::first : ETurn::busy;
        if (!pending) return ETurn::replay;
        // Checked after the read, so even a wait of 0 replays an answer already there. With 120 ms
        // the reads come at about 0, 50, 100 and 150 ms, then the result is busy.
        if (std::chrono::steady_clock::now() >= end) return ETurn::busy;
        std::this_thread::sleep_for(pollEvery);
    }
}

void CSqlIdempotencyKeys::finish(const std::string& scope, const std::string& key,
                                 const SAnswer& answer)
{
    std::string error;
    const std::string d = digest(scope, key);
    double now = nowUnix();
    // The update leaves created alone, so the window runs from begin(). If the row is gone or was
    // never kept, it is inserted complete with the present time.
    if (!m_db.writes().commit(
            [d, now, answer](CSqliteConnection& c) {
                c.statement("INSERT INTO idempotency(key, created, status, answer) "
                            "VALUES(?, ?, ?, ?) ON CONFLICT(key) DO UPDATE SET "
                            "status = excluded.status, answer = excluded.answer")
                    .bind(1, d)
                    .bind(2, now)
                    .bind(3, static_cast<std::int64_t>(answer.status))
                    .bind(4, answer.body)
                    .run();
            },
            error))
        m_db.report("an idempotent answer was not kept: " + error);
}

// Drops the entry whether pending or answered; of the callers polling it in begin(), the one whose
// create() succeeds runs next.
void CSqlIdempotencyKeys::forget(const std::string& scope, const std::string& key)
{
    std::string error;
    const std::string d = digest(scope, key);
    if (!m_db.writes().commit(
            [d](CSqliteConnection& c) {
                c.statement("DELETE FROM idempotency WHERE key = ?").bind(1, d).run();
            },
            error))
        m_db.report("an idempotency key was not dropped: " + error);
}

// Deletes every pending entry, including those of requests now running, so it must come before the
// first begin(). It throws because a leftover entry would keep retries busy until it expires.
void CSqlIdempotencyKeys::clearPending()
{
    std::string error;
    if (!m_db.writes().commit(
            [](CSqliteConnection& c) {
                c.statement("DELETE FROM idempotency WHERE status IS NULL").run();
            },
            error))
        throw CStoreError(error);
}

// Only frees space: create() and stored() apply the window themselves.
void CSqlIdempotencyKeys::prune(double now)
{
    std::string error;
    if (!m_db.writes().commit(
            [now](CSqliteConnection& c) {
                c.statement("DELETE FROM idempotency WHERE created < ?")
                    .bind(1, now - dWindowS)
                    .run();
            },
            error))
        m_db.report("old idempotency keys were not pruned: " + error);
}

}  // namespace pdulinkd
