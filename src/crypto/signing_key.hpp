// The key a signature names: a plain SSH key (crypto/ssh_public_key.hpp), a
// key held in a security key (crypto/security_key.hpp), or a certificate of
// either (crypto/ssh_certificate.hpp). Each is checked through the plain key
// inside it; a certificate's signature holds only when its authority's
// signature over the certificate holds too.
//
// Example:
//   Result<SigningKey, std::string> key = SigningKey::read(blob.public_key);
//   if (!key) return unreadable(key.error());
//   SignatureVerdict verdict = key->verify(signature, signed_data);
//   if (const SshCertificate* certificate = key->certificate()) ... its principals, its window
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/security_key.hpp"
#include "crypto/ssh_certificate.hpp"
#include "crypto/ssh_public_key.hpp"
#include "talvane/result.hpp"

namespace talvane::crypto {

/// The key a signature names, of any kind above, ready to check its signatures.
class SigningKey {
 public:
  /// Reads a key in SSH wire form of any type named above, or says what is
  /// wrong with it (for a certificate: with it, its key or its authority's key).
  [[nodiscard]] static Result<SigningKey, std::string> read(std::string_view blob);

  /// The key's type as SSH names it, e.g. "sk-ssh-ed25519@openssh.com".
  [[nodiscard]] const std::string& type() const noexcept { return type_; }
  /// The key in SSH wire form, as read (a plain key in its shortest form).
  [[nodiscard]] const std::string& blob() const noexcept { return blob_; }
  /// The fingerprint as `ssh-keygen -l` prints it; a certificate's is its key's.
  [[nodiscard]] std::string fingerprint() const;
  /// A certificate's authority's key, as lines list it; null for other keys.
  [[nodiscard]] const SigningKey* authority() const noexcept { return authority_.get(); }
  /// The certificate, when the key is one; null otherwise.
  [[nodiscard]] const SshCertificate* certificate() const noexcept { return certificate_ ? &*certificate_ : nullptr; }

  /// Checks an SSH signature of this key's type over `data`; for a
  /// certificate, first its authority's signature over the certificate.
  [[nodiscard]] SignatureVerdict verify(std::string_view signature, std::string_view data) const;

 private:
  std::string type_;
  std::string blob_;
  std::optional<SshPublicKey> plain_;        // a plain key, or the plain key inside a security key
  std::optional<SecurityKey> security_key_;  // when the key is held in a security key
  std::optional<SshCertificate> certificate_;
  std::shared_ptr<const SigningKey> certified_;  // a certificate's key
  std::shared_ptr<const SigningKey> authority_;  // a certificate's authority's key
};

}  // namespace talvane::crypto
