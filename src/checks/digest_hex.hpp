// The digest text written without allocating: the chain walk's hot path.
// Callers outside the library use digest_text (talvane/digest.hpp).
#pragma once

#include <string_view>

#include "talvane/digest.hpp"

namespace talvane::detail {

/// Writes the digest text of `bytes` into `out`.
void digest_hex(std::string_view bytes, DigestHex& out);

}  // namespace talvane::detail
