/*
 * Converts roles to and from their config words; the match is exact, so "Admin" or an empty text
 * gives nullopt.
 */
#include "Role.h"

namespace pdulinkd {

std::optional<ERole> parseRole(const std::string& text)
{
    if (text == "viewer") return ERole::viewer;
    if (text == "operator") return ERole::operator_;
    if (text == "admin") return ERole::admin;
    return std::nullopt;
}

const char* roleName(ERole role)
{
    switch (role) {
    case ERole::viewer: return "viewer";
    case ERole::operator_: return "operator";
    case ERole::admin: return "admin";
    }
    // Reached only by a value outside the enum.
    return "viewer";
}

}  // namespace pdulinkd
