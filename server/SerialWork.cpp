/*
 * Gathers requested bits under one mutex, so request() and finish() always agree on whether a task
 * is still posted.
 */
#include "SerialWork.h"

bool CSerialWork::request(unsigned bits)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nPending |= bits;
    if (m_bPosted) return false;
    m_bPosted = true;
    return true;
}

unsigned CSerialWork::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const unsigned bits = m_nPending;
    m_nPending = 0;
    return bits;
}

bool CSerialWork::finish()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The posted flag stays set, so a request() before the repost adds no second task.
    if (m_nPending != 0) return true;
    m_bPosted = false;
    return false;
}
