// SSH public keys and the signatures they make, checked with libcrypto.
//
// A key arrives in SSH wire form (a string naming its type, then its
// parameters) inside a signature or an allowed-signers line; reading it gives
// a libcrypto key ready to verify with. The types read are the ones the
// system checks: ssh-ed25519, ecdsa-sha2-nistp256/384/521 and ssh-rsa (with
// rsa-sha2-256 and rsa-sha2-512 signatures; the SHA-1 ssh-rsa signature is
// refused). Keys held in security keys and certificates are read around the
// plain key inside them (crypto/signing_key.hpp).
//
// Example:
//   Result<SshPublicKey, std::string> key = SshPublicKey::read(blob);
//   if (!key) return unreadable(key.error());
//   SignatureVerdict verdict = key->verify(signature, signed_data);
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "talvane/result.hpp"

namespace talvane::crypto {

/// What checking a signature found.
enum class VerdictKind : std::uint8_t {
  Verified,  // the signature is the key's over the data
  Failed,    // a signature in a form the key uses that does not verify
  Refused,   // a form this system does not check (the SHA-1 ssh-rsa signature)
};

struct SignatureVerdict {
  VerdictKind kind = VerdictKind::Failed;
  std::string reason;  // why it failed or was refused; empty when verified
};

class SshPublicKey {
 public:
  /// Reads a public key in SSH wire form, or says what is wrong with it (an
  /// unsupported type, a malformed field, a point off its curve, an RSA
  /// modulus outside 1024 to 16384 bits, bytes after the key).
  [[nodiscard]] static Result<SshPublicKey, std::string> read(std::string_view blob);

  /// What read() would find wrong with `blob`'s wire form, without making the
  /// key: a key compared only by its bytes (an allowed-signers line's) needs no
  /// more, and a long list of them is read at a fraction of the cost. A point
  /// off its curve passes here; read() refuses it.
  [[nodiscard]] static std::optional<std::string> wire_form_fault(std::string_view blob);

  /// Rewrites a well-formed ssh-rsa key's numbers without needless leading
  /// zero bytes; leaves any other blob as it is. A key is the same key however
  /// its numbers are padded: it is listed, found and fingerprinted in this form.
  static void to_shortest_form(std::string& blob);

  /// True for the key types read() accepts.
  [[nodiscard]] static bool is_supported_type(std::string_view type) noexcept;

  /// The key's type as SSH names it, e.g. "ssh-ed25519".
  [[nodiscard]] const std::string& type() const noexcept { return type_; }
  /// The key in SSH wire form, as read, in its shortest form (to_shortest_form).
  [[nodiscard]] const std::string& blob() const noexcept { return blob_; }
  /// The fingerprint as `ssh-keygen -l` prints it: "SHA256:" and the unpadded
  /// base64 of the SHA-256 of the key's wire form.
  [[nodiscard]] std::string fingerprint() const;

  /// Checks an SSH signature (a string naming its algorithm, then a string of
  /// its bytes) over `data`.
  [[nodiscard]] SignatureVerdict verify(std::string_view signature, std::string_view data) const;

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const noexcept;
  };
  std::string type_;
  std::string blob_;
  std::shared_ptr<EVP_PKEY> key_;  // immutable once made: verified with from any thread
};

/// The fingerprint of a key blob, as SshPublicKey::fingerprint gives it.
[[nodiscard]] std::string ssh_fingerprint(std::string_view blob);

/// The digest of `bytes` under `algorithm` ("sha256" or "sha512"), raw, or an
/// empty string when the digest cannot be computed.
[[nodiscard]] std::string message_digest(std::string_view algorithm, std::string_view bytes);

}  // namespace talvane::crypto
