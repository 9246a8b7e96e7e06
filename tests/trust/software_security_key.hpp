// A security key made in software: an Ed25519 or P-256 key that libcrypto
// generates, presented as the sk-ssh-ed25519@openssh.com or
// sk-ecdsa-sha2-nistp256@openssh.com key an authenticator would hold, and
// signatures in the armored form `ssh-keygen -Y sign` writes for such a key,
// with the authenticator's flags and counter chosen by the test.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::testing {

/// The authenticator's flags: bit 0 says the user was present (touched it),
/// bit 2 that the user was verified (a PIN).
inline constexpr std::uint8_t kUserPresent = 0x01;
inline constexpr std::uint8_t kUserVerified = 0x04;

/// What a software security key signs, and how.
struct SecurityKeySigning {
  std::string namespace_name = "talvane-evidence";
  std::uint8_t flags = kUserPresent;
  std::uint32_t counter = 1;
  /// The application the authenticator signs for; the key's own when absent.
  std::optional<std::string> application{};
  /// The signature's algorithm name; the key's type when absent.
  std::optional<std::string> algorithm{};
  /// Flags and counter written into the signature in place of those signed,
  /// as if changed after signing.
  std::optional<std::uint8_t> stated_flags{};
  std::optional<std::uint32_t> stated_counter{};
};

/// A key pair standing in for an authenticator's, saved and signed with in software.
class SoftwareSecurityKey {
 public:
  /// The curve, and with it the key type: sk-ssh-ed25519 or sk-ecdsa-sha2-nistp256.
  enum class Curve { Ed25519, P256 };

  /// A fresh key on `curve` for `application`.
  [[nodiscard]] static SoftwareSecurityKey generate(Curve curve, std::string application = "ssh:");
  /// The key saved by save(), or nothing when the file does not hold one.
  [[nodiscard]] static std::optional<SoftwareSecurityKey> load(const std::string& path);
  /// Writes the private key (PEM) to `path`, and its public line to `path`.pub.
  void save(const std::string& path) const;

  /// The key's SSH type, e.g. "sk-ssh-ed25519@openssh.com".
  [[nodiscard]] std::string type() const;
  /// The key in SSH wire form.
  [[nodiscard]] std::string blob() const;
  /// The plain key inside it (ssh-ed25519 or ecdsa-sha2-nistp256), in SSH wire form.
  [[nodiscard]] std::string plain_blob() const;
  /// "TYPE BASE64", as a public key file or an allowed-signers line holds it.
  [[nodiscard]] std::string public_line() const;
  /// The same for the plain key inside it.
  [[nodiscard]] std::string plain_public_line() const;
  /// An armored signature over `message` (hashed with SHA-512).
  [[nodiscard]] std::string sign(std::string_view message, const SecurityKeySigning& signing = {}) const;

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const noexcept;
  };
  Curve curve_ = Curve::Ed25519;
  std::string application_;
  std::shared_ptr<EVP_PKEY> key_;
};

/// An allowed-signers line listing the key of `public_line` for `principals`.
[[nodiscard]] std::string signer_line(std::string_view principals, std::string_view public_line);

}  // namespace talvane::testing
