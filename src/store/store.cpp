/*
 * Converts roles to and from their names through one shared table, so both directions agree, and
 * repairs text for storage.
 */
#include "store/store.hpp"

#include <array>
#include <utility>

#include "text/utf8_repair.hpp"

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
  // Reached only by a value outside the table, which gets the lesser role's name.
  return "submit";
}

std::optional<Role> role_named(std::string_view name) noexcept {
  for (const auto& [role, each] : kRoleNames) {
    // The match is exact: "Review" finds nothing.
    if (name == each) return role;
  }
  return std::nullopt;
}

std::string storable_text(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  detail::append_repaired_utf8(text, kept, [&kept](std::string_view character, char32_t code_point) {
    // NUL is well-formed UTF-8, so the repair alone would keep it.
    if (code_point == 0) {
      kept += detail::kReplacementCharacter;
    } else {
      kept += character;
    }
  });
  return kept;
}

}  // namespace talvane::store
