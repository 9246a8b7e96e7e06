// The five readings of manifest and entry members. None of them fails: a member
// that is absent or holds another kind of value gives the fixed default, and
// the checks decide with that default.
#include <cstdint>
#include <string_view>
#include <vector>

#include "talvane/evidence.hpp"
#include "talvane/json.hpp"

namespace talvane {

namespace {
// Absent members read as this one null value, so a reading can always return a reference.
constexpr JsonValue kAbsent{};
}  // namespace

const JsonValue& member_of(const JsonValue& value, std::string_view name) noexcept {
  const JsonValue* member = value.find(name);
  return member != nullptr ? *member : kAbsent;
}

std::string_view text_or_empty(const JsonValue& value) noexcept {
  return value.is_string() ? value.as_string() : std::string_view{};
}

std::uint64_t unsigned_or_zero(const JsonValue& value) noexcept {
  return value.is_number() && value.number_class() == NumberClass::Unsigned ? value.as_unsigned() : 0;
}

std::vector<std::string_view> strings_of(const JsonValue& value) {
  std::vector<std::string_view> texts;
  if (!value.is_array()) return texts;
  for (const JsonValue& element : value.elements()) {
    if (element.is_string()) texts.push_back(element.as_string());
  }
  return texts;
}

bool is_false(const JsonValue& value) noexcept { return value.is_boolean() && !value.as_boolean(); }

}  // namespace talvane
