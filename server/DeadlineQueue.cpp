/*
 * Numbers deadlines as they are added and hands out the due ones from the top of the heap.
 */
#include "DeadlineQueue.h"

void CDeadlineQueue::add(Clock::time_point when, Token token)
{
    m_heap.push({when, token, m_nNextOrder++});
}

CDeadlineQueue::Clock::time_point CDeadlineQueue::earliest() const
{
    return m_heap.empty() ? Clock::time_point::max() : m_heap.top().when;
}

void CDeadlineQueue::takeDue(Clock::time_point now, std::vector<Entry>& due)
{
    // With entries at 5, 5 and 9, a now of 5 takes the first two.
    while (!m_heap.empty() && m_heap.top().when <= now) {
        due.push_back(m_heap.top());
        m_heap.pop();
    }
}
