#ifndef PDULINK_SERVER_EVENTLOOP_H
#define PDULINK_SERVER_EVENTLOOP_H

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "DeadlineQueue.h"
#include "LoopHandler.h"

// One epoll event loop: a thread that waits for the descriptors it watches and for the
// deadlines set for them, and calls their handlers. epoll_wait's timeout is the earliest
// deadline, so deadlines cost no thread and no descriptor of their own; a deadline set earlier
// than the one the loop sleeps towards wakes it through an eventfd. Handlers are held by weak
// reference: the loop never keeps a connection alive, and a handler gone meanwhile is skipped.
//
// Owned by the listener (or a test); its thread is started by start() and joined by stop() or
// the destructor. Any thread may watch, re-arm, unwatch and set deadlines.
class CEventLoop {
public:
    using Clock = CLoopHandler::Clock;
    using Token = CDeadlineQueue::Token;

    // Creates the epoll and wake descriptors (close-on-exec); raises when they cannot be made.
    CEventLoop();
    ~CEventLoop();
    CEventLoop(const CEventLoop&) = delete;
    CEventLoop& operator=(const CEventLoop&) = delete;

    void start();
    // Ends the loop thread and joins it; handlers are not called any more afterwards.
    void stop();

    // Watches fd for `events` (EPOLLIN, EPOLLONESHOT, ...); the token names the handler in
    // later calls. Raises when epoll refuses the descriptor.
    Token watch(int fd, std::uint32_t events, std::weak_ptr<CLoopHandler> handler);
    // Watches fd again for `events`; after an EPOLLONESHOT event, nothing comes until this.
    void rearm(Token token, int fd, std::uint32_t events);
    // No more events or deadlines for the handler; fd must still be open.
    void unwatch(Token token, int fd);
    // The handler's onDeadline(when) is called once `when` has come.
    void at(Token token, Clock::time_point when);

    // Handlers watched; deadlines pending (stale ones included).
    std::size_t watched();
    std::size_t deadlines();

private:
    void run();
    int waitTimeoutMs();
    void dispatchEvents(int nCount);
    void dispatchDeadlines();
    std::shared_ptr<CLoopHandler> find(Token token);
    void wake();
    void drainWake();

    int m_nEpoll = -1;  // owned
    int m_nWake = -1;   // eventfd, owned
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;  // guards the handlers, the deadlines and the token counter
    std::unordered_map<Token, std::weak_ptr<CLoopHandler>> m_mapHandlers;
    CDeadlineQueue m_deadlines;
    Clock::time_point m_sleepUntil = Clock::time_point::max();  // what the loop waits towards
    Token m_nNextToken = 1;
    std::vector<epoll_event> m_events;  // loop thread only
};

#endif
