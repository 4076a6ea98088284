/*
 * Hashes a scope and a key into one fixed-length name.
 */
#include "IdempotencyKeys.h"

#include <Poco/DigestEngine.h>
#include <Poco/SHA2Engine.h>

namespace pdulinkd {

std::string IIdempotencyKeys::digest(const std::string& scope, const std::string& key)
{
    Poco::SHA2Engine sha(Poco::SHA2Engine::SHA_256);
    sha.update(scope);
    // Keeps scope "ab" with key "c" apart from "a" with "bc".
    sha.update('\n');
    sha.update(key);
    return Poco::DigestEngine::digestToHex(sha.digest());
}

}  // namespace pdulinkd
