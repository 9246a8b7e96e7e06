// The digest text through libcrypto's provider calls.
//
// digest_hex uses libcrypto's SHA-256 context calls where the library offers
// them, for their smaller overhead per short text and because no libcrypto
// configuration reaches them; this is the way it takes otherwise, kept callable
// so that tests hold the two to the same digests and to the same independence
// from the configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "talvane/digest.hpp"

namespace talvane::detail {

/// Writes the digest text of `bytes` into `out`, as digest_hex does, through the provider calls.
void digest_hex_by_provider(std::string_view bytes, DigestHex& out);

/// Why SHA-256 cannot be fetched under `properties` from a library context set up
/// as the provider calls set up theirs, or nothing when it can.
[[nodiscard]] std::optional<std::string> provider_sha256_failure(const char* properties);

}  // namespace talvane::detail
