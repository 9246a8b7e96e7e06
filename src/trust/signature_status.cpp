#include <array>
#include <cstddef>

#include "talvane/signature.hpp"

namespace talvane {

namespace {

// The stable names, in the order of SignatureStatus: JSON output and the page
// show them, so a name is never changed once written.
constexpr std::array<std::string_view, 5> kStatusNames{"valid", "invalid", "untrusted", "missing", "unreadable"};
static_assert(static_cast<std::size_t>(SignatureStatus::Unreadable) + 1 == kStatusNames.size(),
              "one name per signature status");

}  // namespace

std::string_view status_name(SignatureStatus status) noexcept {
  const auto index = static_cast<std::size_t>(status);
  return index < kStatusNames.size() ? kStatusNames[index] : kStatusNames.back();
}

}  // namespace talvane
