/*
 * Moves records through a mutex-guarded deque and mirrors its length in an atomic after each
 * change.
 */
#include "LogQueue.h"

#include <utility>

void CLogQueue::push(LOG_ST record)
{
    std::lock_guard<std::mutex> lock(m_muQueue);
    m_dqRecords.push_back(std::move(record));
    m_nSize.store(m_dqRecords.size());
}

bool CLogQueue::pop(LOG_ST& record)
{
    std::lock_guard<std::mutex> lock(m_muQueue);
    if (m_dqRecords.empty()) return false;
    record = std::move(m_dqRecords.front());
    m_dqRecords.pop_front();
    m_nSize.store(m_dqRecords.size());
    // A pop on an empty queue returns earlier and leaves this unchanged.
    m_nPopped.fetch_add(1);
    return true;
}
