#ifndef PDULINKD_ROLE_H
#define PDULINKD_ROLE_H

#include <optional>
#include <string>

namespace pdulinkd {

// Token roles, ordered: each one may do everything the ones below it may.
enum class ERole { viewer = 0, operator_ = 1, admin = 2 };

std::optional<ERole> parseRole(const std::string& text);
const char* roleName(ERole role);

// Who made a request: the token's name from the config (never the token itself) and its role.
struct SIdentity {
    std::string name;
    ERole role = ERole::viewer;
};

}  // namespace pdulinkd

#endif
