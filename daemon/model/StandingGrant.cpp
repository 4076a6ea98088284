#include "StandingGrant.h"

#include "TokenTable.h"

namespace pdulinkd {

CStandingGrant::CStandingGrant(const CTokenTable& tokens, const std::string& token, ERole least)
    : m_tokens(tokens), m_hash(CTokenTable::sha256(token)), m_least(least),
      m_nGeneration(tokens.generation())
{
    // The generation is read before the look-up: a reload between the two is seen next time.
    auto who = m_tokens.authenticateHash(m_hash);
    m_bValid = who && static_cast<int>(who->role) >= static_cast<int>(m_least);
}

bool CStandingGrant::valid()
{
    if (!m_bValid) return false;
    std::uint64_t now = m_tokens.generation();
    if (now == m_nGeneration) return true;
    m_nGeneration = now;
    auto who = m_tokens.authenticateHash(m_hash);
    m_bValid = who && static_cast<int>(who->role) >= static_cast<int>(m_least);
    return m_bValid;
}

}  // namespace pdulinkd
