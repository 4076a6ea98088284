#ifndef PDULINKD_STREAM_QUOTA_H
#define PDULINKD_STREAM_QUOTA_H

#include <cstddef>
#include <map>
#include <string>

namespace pdulinkd {

// Who holds an event stream: the token's name and the address it came from.
struct SStreamOwner {
    std::string token;
    std::string source;
};

// Which cap refused a stream.
enum class EStreamCap { none, token, source };

// Open streams counted per token and per source, each against its cap, so one token or one
// address cannot take every stream the daemon serves. Not thread-safe: the hub calls it with
// its lock held.
class CStreamQuota {
public:
    CStreamQuota(std::size_t perToken, std::size_t perSource)
        : m_nPerToken(perToken), m_nPerSource(perSource)
    {
    }

    // Counts the stream in, or names the cap it would pass and counts nothing.
    EStreamCap acquire(const SStreamOwner& owner);
    // For a stream acquire() counted in, once it ends.
    void release(const SStreamOwner& owner);

private:
    static void drop(std::map<std::string, std::size_t>& counts, const std::string& key);

    std::size_t m_nPerToken;
    std::size_t m_nPerSource;
    std::map<std::string, std::size_t> m_byToken;
    std::map<std::string, std::size_t> m_bySource;
};

}  // namespace pdulinkd

#endif
