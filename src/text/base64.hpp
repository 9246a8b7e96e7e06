// Base64 with the standard alphabet (RFC 4648), as SSH writes it: the body of
// an armored signature and the key field of an allowed-signers line are
// padded base64; a key fingerprint is the digest's base64 without its padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvane::detail {

/// The bytes `text` encodes, or nothing when it is not padded base64: a
/// character outside the alphabet, a length that is not a multiple of four,
/// padding anywhere but at the end, or padding that leaves bits set.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);
/// The same into `bytes`, whose storage is reused: false, and `bytes` unspecified,
/// when `text` is not padded base64.
[[nodiscard]] bool decode_base64_into(std::string_view text, std::string& bytes);

/// The base64 of `bytes` without `=` padding.
[[nodiscard]] std::string encode_base64_unpadded(std::string_view bytes);

/// The base64url (URL- and file-name-safe alphabet) of `bytes` without padding:
/// how the review service writes its random ids and tokens.
[[nodiscard]] std::string encode_base64url_unpadded(std::string_view bytes);

}  // namespace talvane::detail
