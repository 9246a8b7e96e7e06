// SSH certificates: a key, signed by a certificate authority's key together
// with the principals it may act as, a validity window and its purpose.
//
// A certificate's wire form is its type (the plain type with
// "-cert-v01@openssh.com"), a nonce, the plain key's parameters, a serial, a
// user or host kind, a key id, the principals, valid-after and valid-before
// (seconds since 1970, UTC; the window includes its start and excludes its
// end), critical options, extensions, a reserved string, the authority's key
// and the authority's signature over every byte before it. Reading one takes
// it apart and checks its form; the authority's signature is checked by the
// signing key that holds it (crypto/signing_key.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "talvane/result.hpp"

namespace talvane::crypto {

/// What a certificate is for.
enum class CertificateKind : std::uint32_t { User = 1, Host = 2 };

/// A certificate, taken apart.
struct SshCertificate {
  std::string plain_key;  // the certified key, in SSH wire form
  std::uint64_t serial = 0;
  CertificateKind kind = CertificateKind::User;
  std::string key_id;
  std::vector<std::string> principals;  // empty: the certificate names no principal
  std::uint64_t valid_after = 0;        // in force from this second
  std::uint64_t valid_before = 0;       // and until the second before this one
  std::string authority_key;            // the authority's key, in SSH wire form
  std::string signed_part;              // the bytes the authority's signature covers
  std::string authority_signature;      // in SSH wire form
};

/// True for the certificate types, e.g. "ssh-ed25519-cert-v01@openssh.com".
[[nodiscard]] bool is_certificate_type(std::string_view type) noexcept;

/// Takes a certificate's wire form apart, or says what is wrong with its form
/// (an unknown type or kind, a malformed field, more than 256 principals, a
/// NUL inside a principal or the key id, an authority key that is itself a
/// certificate, bytes after the signature).
[[nodiscard]] Result<SshCertificate, std::string> read_certificate(std::string_view blob);

}  // namespace talvane::crypto
