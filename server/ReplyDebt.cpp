/*
 * Keeps a bounded queue of expiring debts that late replies pay off by key.
 */
#include "ReplyDebt.h"

#include <algorithm>

void CReplyDebt::owe(int nKey, Clock::time_point expiry)
{
    if (m_debts.size() == nMaxDebts) m_debts.pop_front();
    m_debts.emplace_back(nKey, expiry);
}

bool CReplyDebt::settle(int nKey, Clock::time_point now)
{
    // Lapsed debts go first, so one whose expiry equals now no longer settles a reply.
    m_debts.erase(std::remove_if(m_debts.begin(), m_debts.end(),
                                 [now](const auto& debt) { return debt.second <= now; }),
                  m_debts.end());
    auto it = std::find_if(m_debts.begin(), m_debts.end(),
                           [nKey](const auto& debt) { return debt.first == nKey; });
    if (it == m_debts.end()) return false;
    m_debts.erase(it);
    return true;
}
