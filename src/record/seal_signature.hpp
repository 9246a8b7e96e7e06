// Signing the manifest a seal writes.
//
// The manifest and its signature must never disagree, so the signature is
// made over the finished manifest while it still has its temporary name, is
// checked with the key's public half by the library's own signature check,
// and only then takes its name, before the manifest takes its own. ssh-keygen
// signs, so that a passphrase asked on the terminal, an agent or a hardware
// key work as they do for any other signature it makes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "talvane/record.hpp"
#include "talvane/result.hpp"
#include "talvane/signature.hpp"

namespace talvane::detail {

/// A signature made and checked, still under its temporary name.
struct SignedCopy {
  std::string path;        ///< the temporary manifest's path and ".sig"
  SignatureCheck check;    ///< who signed: the key type and fingerprint
};

/// Signs the manifest `text` written (and synced) at `temporary_path`: runs
/// `ssh-keygen -Y sign -n NAMESPACE -f KEY -- temporary_path`, which writes
/// `temporary_path.sig`, and checks that signature over `text` with the key's
/// public half (KEY itself when it names a `.pub` file, else KEY.pub, else
/// what `ssh-keygen -e -f KEY` exports). ssh-keygen's questions and errors
/// are shown as they come; its routine lines only in the error of a signing
/// that fails. Nothing is left behind on failure.
[[nodiscard]] Result<SignedCopy, RecordError> sign_manifest_copy(const std::string& temporary_path,
                                                                 std::string_view text, const SealSigning& signing);

/// Gives the signature its name `signature_path` durably (synced, renamed,
/// folder synced); without `replace` never over an existing file. The
/// temporary signature is removed on failure.
[[nodiscard]] std::optional<RecordError> put_signature_in_place(const SignedCopy& signed_copy,
                                                                const std::string& signature_path, bool replace);

}  // namespace talvane::detail
