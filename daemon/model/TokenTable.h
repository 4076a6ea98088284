#ifndef PDULINKD_TOKEN_TABLE_H
#define PDULINKD_TOKEN_TABLE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../config/Config.h"
#include "Role.h"

namespace pdulinkd {

// The API's tokens, held only as SHA-256 hashes. A presented token is hashed and compared
// with every entry in constant time, so neither timing nor an early match tells which entry
// is close. replace() swaps the whole table (SIGHUP); a request in flight keeps the old one,
// and one that lasts (an event stream) checks its token again when generation() moves on.
class CTokenTable {
public:
    void replace(std::vector<STokenEntry> tokens);
    std::optional<SIdentity> authenticate(const std::string& token) const;
    std::optional<SIdentity> authenticateHash(const std::array<unsigned char, 32>& hash) const;
    // Counts replace() calls; it moves on only after the new table is in place.
    std::uint64_t generation() const { return m_nGeneration.load(); }

    static std::array<unsigned char, 32> sha256(const std::string& text);
    static std::string hex(const std::array<unsigned char, 32>& hash);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const std::vector<STokenEntry>> m_tokens =
        std::make_shared<const std::vector<STokenEntry>>();
    std::atomic<std::uint64_t> m_nGeneration{0};
};

}  // namespace pdulinkd

#endif
