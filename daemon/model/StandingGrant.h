#ifndef PDULINKD_STANDING_GRANT_H
#define PDULINKD_STANDING_GRANT_H

#include <array>
#include <cstdint>
#include <string>

#include "Role.h"

namespace pdulinkd {

class CTokenTable;

// The authorization of a request that lasts (an event stream), held by the request's own
// thread and asked before each thing it sends. It keeps only the token's hash. While the
// token table is unchanged the answer is one atomic load; after a reload the hash is looked
// up again, and once the token is gone or its role is below `least` the grant stays revoked.
class CStandingGrant {
public:
    CStandingGrant(const CTokenTable& tokens, const std::string& token, ERole least);

    bool valid();

private:
    const CTokenTable& m_tokens;
    std::array<unsigned char, 32> m_hash{};
    ERole m_least;
    std::uint64_t m_nGeneration;
    bool m_bValid = true;
};

}  // namespace pdulinkd

#endif
