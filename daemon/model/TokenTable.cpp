/*
 * Keeps the accepted tokens as an immutable table behind a shared pointer and looks up identities
 * in it by hash. replace() builds a new table and swaps the pointer, while authenticateHash()
 * copies the pointer under the mutex and searches without it. A lookup therefore sees one whole
 * table, old or new.
 */
#include "TokenTable.h"

#include <Poco/SHA2Engine.h>

namespace pdulinkd {

void CTokenTable::replace(std::vector<STokenEntry> tokens)
{
    auto table = std::make_shared<const std::vector<STokenEntry>>(std::move(tokens));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tokens = std::move(table);
    }
    ++m_nGeneration;
}

std::array<unsigned char, 32> CTokenTable::sha256(const std::string& text)
{
    Poco::SHA2Engine engine(Poco::SHA2Engine::SHA_256);
    engine.update(text);
    const Poco::DigestEngine::Digest& digest = engine.digest();
    std::array<unsigned char, 32> out{};
    for (std::size_t i = 0; i < out.size() && i < digest.size(); ++i) out[i] = digest[i];
    return out;
}

std::string CTokenTable::hex(const std::array<unsigned char, 32>& hash)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : hash) {
        // High half first: byte 0xAF becomes "af", and 32 bytes give 64 characters.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::optional<SIdentity> CTokenTable::authenticate(const std::string& token) const
{
    // An empty token is turned down before hashing, whatever the table holds.
    if (token.empty()) return std::nullopt;
    return authenticateHash(sha256(token));
}

std::optional<SIdentity> CTokenTable::authenticateHash(
    const std::array<unsigned char, 32>& hash) const
{
    std::shared_ptr<const std::vector<STokenEntry>> tokens;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // This copy keeps the table alive for the search, and with it the entry that match points
        // to.
        tokens = m_tokens;
    }
    const STokenEntry* match = nullptr;
    for (const STokenEntry& entry : *tokens) {
        unsigned diff = 0;
        // Differing bits stay set in diff: bytes 0x41 and 0x40 leave 1, and no later byte can
        // clear it.
        for (std::size_t i = 0; i < hash.size(); ++i) diff |= hash[i] ^ entry.hash[i];
        // No branch on the secret's bytes: the choice below depends only on diff == 0.
        bool equal = diff == 0;
        // If two entries hold the same hash, the first one gives the name and role.
        match = equal && !match ? &entry : match;
    }
    if (!match) return std::nullopt;
    return SIdentity{match->name, match->role};
}

}  // namespace pdulinkd
