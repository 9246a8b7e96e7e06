#include "store/store.hpp"

#include <array>
#include <utility>

namespace talvane::store {

namespace {

// Each role and the name it is kept and typed under.
constexpr std::array<std::pair<Role, const char*>, 2> kRoleNames{{
    {Role::Submit, "submit"},
    {Role::Review, "review"},
}};

}  // namespace

const char* role_name(Role role) noexcept {
  for (const auto& [each, name] : kRoleNames) {
    if (each == role) return name;
  }
  return "submit";
}

std::optional<Role> role_named(std::string_view name) noexcept {
  for (const auto& [role, each] : kRoleNames) {
    if (name == each) return role;
  }
  return std::nullopt;
}

}  // namespace talvane::store
