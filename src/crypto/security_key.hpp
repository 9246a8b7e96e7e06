// Keys held in a FIDO security key (sk-ssh-ed25519@openssh.com and
// sk-ecdsa-sha2-nistp256@openssh.com), read as the plain key inside them.
//
// A security key's public key is a plain Ed25519 or P-256 key followed by the
// application string it was made for ("ssh:" unless chosen otherwise). The
// authenticator does not sign the data itself: it signs SHA-256(application),
// its flags byte, its counter and SHA-256(data), and its signature carries the
// flags and the counter after the plain signature's bytes. Seen so, a
// security-key signature is a plain signature over those bytes, and the plain
// key checks it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "talvane/result.hpp"

namespace talvane::crypto {

/// A security key's public key, taken apart.
struct SecurityKey {
  std::string plain_key;    // the plain key inside it, in SSH wire form
  std::string application;  // the application the authenticator made the key for
};

/// A security-key signature seen as a plain one.
struct SecurityKeySignature {
  std::string plain_signature;  // in SSH wire form, for the plain key
  std::string signed_data;      // what the plain signature is made over
  std::uint8_t flags = 0;       // the authenticator's flags (bit 0: the user was present)
  std::uint32_t counter = 0;    // the authenticator's signature counter
};

/// True for the security-key types: sk-ssh-ed25519@openssh.com and
/// sk-ecdsa-sha2-nistp256@openssh.com.
[[nodiscard]] bool is_security_key_type(std::string_view type) noexcept;

/// Takes a security key's wire form apart, or says what is wrong with it.
/// The plain key's own fields are checked when it is read.
[[nodiscard]] Result<SecurityKey, std::string> read_security_key(std::string_view blob);

/// The plain signature and the bytes it must hold over, for a security-key
/// signature of key type `key_type` made over `data`; or what is wrong with
/// the signature's form.
[[nodiscard]] Result<SecurityKeySignature, std::string> plain_form_of(std::string_view key_type, const SecurityKey& key,
                                                                      std::string_view signature,
                                                                      std::string_view data);

}  // namespace talvane::crypto
