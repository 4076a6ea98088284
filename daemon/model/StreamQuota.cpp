#include "StreamQuota.h"

namespace pdulinkd {

EStreamCap CStreamQuota::acquire(const SStreamOwner& owner)
{
    auto token = m_byToken.find(owner.token);
    if (token != m_byToken.end() && token->second >= m_nPerToken) return EStreamCap::token;
    auto source = m_bySource.find(owner.source);
    if (source != m_bySource.end() && source->second >= m_nPerSource) return EStreamCap::source;
    ++m_byToken[owner.token];
    ++m_bySource[owner.source];
    return EStreamCap::none;
}

void CStreamQuota::release(const SStreamOwner& owner)
{
    drop(m_byToken, owner.token);
    drop(m_bySource, owner.source);
}

// A key whose count reaches zero leaves the map, so addresses seen once cost nothing later.
void CStreamQuota::drop(std::map<std::string, std::size_t>& counts, const std::string& key)
{
    auto it = counts.find(key);
    if (it != counts.end() && --it->second == 0) counts.erase(it);
}

}  // namespace pdulinkd
