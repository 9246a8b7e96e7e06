// The digest text through libcrypto's provider calls.
//
// digest_hex uses libcrypto's SHA-256 context calls where the library offers
// them (crypto/sha256.hpp says why); this is the digest text of the way it
// takes otherwise, kept callable so that tests hold the two to the same
// digest texts.
#pragma once

#include <string_view>

#include "talvane/digest.hpp"

namespace talvane::detail {

/// Writes the digest text of `bytes` into `out`, as digest_hex does, through the provider calls.
void digest_hex_by_provider(std::string_view bytes, DigestHex& out);

}  // namespace talvane::detail
