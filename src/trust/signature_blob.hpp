// The armored signature file `ssh-keygen -Y sign` writes, read into its
// fields without checking the signature itself.
//
// The file starts with the header line; the body is base64 in lines of any
// width (white space inside it is skipped); it ends at the footer, which
// starts a line of its own, and what follows the footer is not read. The blob is the magic "SSHSIG", a version
// (1, or the 0 that came before it), the public key, the namespace, a
// reserved string, the hash algorithm (sha256 or sha512) and the signature;
// nothing may follow it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "talvane/result.hpp"

namespace talvane::detail {

struct SignatureBlob {
  std::string bytes;                 // the decoded blob; the views below point into it
  std::string_view public_key;       // SSH wire form
  std::string_view namespace_name;
  std::string_view reserved;        // not covered by the signature
  std::string_view hash_algorithm;   // "sha256" or "sha512"
  std::string_view signature;        // a string of the algorithm, then a string of the signature bytes

  SignatureBlob() = default;
  SignatureBlob(const SignatureBlob&) = delete;  // the views would point into the original
  SignatureBlob& operator=(const SignatureBlob&) = delete;
};

/// Reads an armored signature, or says what is wrong with it.
[[nodiscard]] Result<std::unique_ptr<SignatureBlob>, std::string> read_signature_blob(std::string_view text);

/// The bytes the signature is made over: the magic, the namespace, an empty
/// reserved string (the blob's is not covered), the hash algorithm and the
/// digest of the signed file.
[[nodiscard]] std::string signed_data(const SignatureBlob& blob, std::string_view message_digest);

}  // namespace talvane::detail
