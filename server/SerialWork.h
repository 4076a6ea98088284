#ifndef PDULINK_SERVER_SERIALWORK_H
#define PDULINK_SERVER_SERIALWORK_H

#include <mutex>

// The work of one connection, run on the worker pool one piece at a time: kinds of work are bits
// that any thread may ask for; the first request while nothing runs makes the caller post one
// task to the pool, and requests that come while it runs are gathered for the same task's next
// turn. So a connection holds at most one worker and one queue entry, a device's next frames
// wait while its callback runs, and another connection's work goes on beside it. The owner (a
// connection) keeps this as a member. Any thread.
class CSerialWork {
public:
    // Asks for `bits`; true when the caller must post the task that runs them (none was queued
    // or running).
    bool request(unsigned bits);
    // Worker, inside the task: takes every bit asked for so far (0 when none).
    unsigned take();
    // Worker, at the end of the task's turn: true when more was asked for meanwhile; the caller
    // then posts the task again (to the back of the queue, so one busy device cannot keep a
    // worker from the others), else the work is idle.
    bool finish();

private:
    std::mutex m_mutex;
    unsigned m_nPending = 0;  // guarded by m_mutex
    bool m_bPosted = false;   // a task is queued or running; guarded by m_mutex
};

#endif
