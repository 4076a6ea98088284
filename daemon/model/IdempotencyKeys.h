#ifndef PDULINKD_IDEMPOTENCY_KEYS_H
#define PDULINKD_IDEMPOTENCY_KEYS_H

#include <chrono>
#include <string>

namespace pdulinkd {

// Idempotency-Key's rules, wherever the keys are kept (a cluster's bucket, one node's state
// database): the first request with a key makes its entry before it switches anything; a
// retry within the window finds the entry and gets the first request's answer instead of
// switching again, waiting (bounded) while the first is still under way. An entry is keyed by
// digest(scope, key), so a key's text is never stored and keys of different callers never
// meet. Called on the daemon's HTTP threads.
class IIdempotencyKeys {
public:
    static constexpr std::chrono::seconds window{60};
    static constexpr std::chrono::milliseconds retryWait{5000};

    struct SAnswer {
        int status = 0;
        std::string body;
    };
    enum class ETurn {
        first,   // go ahead, then finish()
        replay,  // answered before: send the stored answer
        busy     // the first request is still under way after the wait
    };

    virtual ~IIdempotencyKeys() = default;
    // scope: who asks and what (the token's name, method and path); key: the header's text.
    virtual ETurn begin(const std::string& scope, const std::string& key, SAnswer& answer,
                        std::chrono::milliseconds wait) = 0;
    virtual void finish(const std::string& scope, const std::string& key,
                        const SAnswer& answer) = 0;
    // The first request switched nothing worth keeping: a retry may run anew.
    virtual void forget(const std::string& scope, const std::string& key) = 0;

    // 64 hex digits of SHA-256 over scope, a line feed and key.
    static std::string digest(const std::string& scope, const std::string& key);
};

}  // namespace pdulinkd

#endif
