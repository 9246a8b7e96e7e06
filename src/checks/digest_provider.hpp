// The digest text through libcrypto's provider calls.
//
// digest_hex uses libcrypto's SHA-256 context calls where the library offers
// them, for their smaller overhead per short text; this is the way it takes
// otherwise, kept callable so that tests hold the two to the same digests.
#pragma once

#include <string_view>

#include "talvane/digest.hpp"

namespace talvane::detail {

/// Writes the digest text of `bytes` into `out`, as digest_hex does, through the provider calls.
void digest_hex_by_provider(std::string_view bytes, DigestHex& out);

}  // namespace talvane::detail
