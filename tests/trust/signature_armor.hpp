// The armor around an SSH signature blob, put on and taken off, for tests
// that make signatures or change a byte of one.
#pragma once

#include <string>
#include <string_view>

namespace talvane::testing {

/// `blob` armored as `ssh-keygen -Y sign` writes it: base64 in lines of 70.
[[nodiscard]] std::string armor_signature(std::string_view blob);

/// The blob inside an armored signature; empty when its body is not base64.
[[nodiscard]] std::string dearmor_signature(std::string_view armored);

}  // namespace talvane::testing
