// Who signed the evidence: an SSH signature over the manifest's exact bytes,
// checked against an allowed-signers file.
//
// VERIFIED says that the manifest, the log and the asset agree; a signature
// says who vouched for the manifest, and through its digests for the other two.
// The signature is the armored file `ssh-keygen -Y sign` writes; the trust list
// is an allowed-signers file as `ssh-keygen` reads it (one line per key: the
// principals it may sign as, options limiting its namespaces and its validity
// window, the key). A signature is `valid` exactly when
// `ssh-keygen -Y verify -f ALLOWED -I IDENTITY -n NAMESPACE -s SIG < MANIFEST`
// succeeds on the same files; without an identity, when `-Y check-novalidate`
// succeeds and `-Y find-principals` finds a line for the key, that line also
// allowing the namespace. Signature files and allowed-signers files are
// hostile input: anything malformed is an error value, never a crash.
//
// The allowed-signers file is read once per run and then checked against any
// number of signatures; its keys are looked up through an index, so a long
// file costs no more per check than a short one, and a loaded file is
// immutable: any number of threads may check signatures against it at once.
//
// Example:
//   talvane::Result<talvane::AllowedSigners, talvane::AllowedSignersError> signers =
//       talvane::AllowedSigners::load(allowed_signers_path);
//   if (!signers) return fail(signers.error().description());  // "line 3: unknown option ..."
//   talvane::SignatureOptions options;
//   options.identity = "author@example.org";
//   talvane::SignatureCheck check = talvane::check_signature_file(
//       manifest_bytes, talvane::signature_path_for(manifest_path), *signers, options);
//   std::cout << talvane::status_name(check.status) << ": " << check.reason << '\n';
//   // valid: signed by author@example.org with ssh-ed25519 key SHA256:Fj3jPE/1...
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "talvane/evidence.hpp"
#include "talvane/result.hpp"

namespace talvane {

namespace detail {
struct AllowedSignersIndex;
}  // namespace detail

/// The namespace evidence is signed in (`ssh-keygen -Y sign -n talvane-evidence`),
/// so that a signature made for anything else is not accepted for evidence.
inline constexpr std::string_view kEvidenceNamespace = "talvane-evidence";

/// What a signature check found; status_name gives each its stable JSON name.
enum class SignatureStatus : std::uint8_t {
  Valid,       ///< verifies, and an allowed-signers line vouches for its key
  Invalid,     ///< a well-formed signature that does not verify over the manifest
  Untrusted,   ///< verifies, but no allowed-signers line vouches for it
  Missing,     ///< there is no signature file
  Unreadable,  ///< the file cannot be read or is not a signature this can check
};

/// The status's name: "valid", "invalid", "untrusted", "missing" or "unreadable".
[[nodiscard]] std::string_view status_name(SignatureStatus status) noexcept;

/// The outcome of one signature check.
struct SignatureCheck {
  /// What was found; unreadable until the check decides.
  SignatureStatus status = SignatureStatus::Unreadable;
  /// Why, in one line for a person (for valid too: who signed, with which key).
  std::string reason;
  /// The signing key's type (e.g. "ssh-ed25519") and fingerprint as `ssh-keygen -l`
  /// prints it ("SHA256:..."); empty when no key could be read from the signature.
  std::string key_type;
  std::string fingerprint;  ///< the signing key's fingerprint, as above
  /// For valid: the principals of the allowed-signers line that vouched, as
  /// `ssh-keygen -Y find-principals` prints them; empty otherwise.
  std::vector<std::string> principals;
};

/// Seconds since 1970-01-01 00:00:00 UTC.
using SignatureTime = std::int64_t;

/// Reads a time as `ssh-keygen -O verify-time=` and the valid-after and
/// valid-before options take it: YYYYMMDD, YYYYMMDDHHMM or YYYYMMDDHHMMSS, in
/// UTC with a trailing `Z` or `UTC` (in any case), else in the local zone's
/// standard time (daylight saving is not applied). Nothing when it is not one,
/// or when it is not later than 1970-01-01 00:00:00 UTC.
[[nodiscard]] std::optional<SignatureTime> parse_signature_time(std::string_view text);

/// An allowed-signers file that could not be read, or its first malformed line.
struct AllowedSignersError {
  std::size_t line = 0;  ///< 1-based; 0 when the file itself could not be read
  std::string message;   ///< what is wrong with the line or the file
  /// "line N: message", or the message alone.
  [[nodiscard]] std::string description() const;
};

/// A loaded allowed-signers file, indexed by key. Cheap to copy (the copies share it).
class AllowedSigners {
 public:
  /// Reads an allowed-signers file's text, or names its first malformed line.
  [[nodiscard]] static Result<AllowedSigners, AllowedSignersError> parse(std::string_view text);
  /// Reads the file at `path`, as parse does.
  [[nodiscard]] static Result<AllowedSigners, AllowedSignersError> load(const std::string& path);

  /// The number of lines that can vouch for a key (cert-authority lines cannot).
  [[nodiscard]] std::size_t size() const noexcept;

 private:
  explicit AllowedSigners(std::shared_ptr<const detail::AllowedSignersIndex> index) noexcept
      : index_(std::move(index)) {}
  friend struct AllowedSignersAccess;
  std::shared_ptr<const detail::AllowedSignersIndex> index_;
};

/// What a signature file must be before it is read, wherever its path came
/// from: a regular file (a FIFO or a device in its place would block the
/// reader or feed it without end) of at most 1 MiB (a signature is a few
/// kilobytes at most).
inline constexpr FileRules kSignatureFileRules{.regular_only = true, .max_bytes = std::uint64_t{1} << 20};

/// What a signature must be checked for.
struct SignatureOptions {
  /// The namespace it must be made in and its key allowed in.
  std::string namespace_name{kEvidenceNamespace};
  /// The principal it must be vouched for as; any principal when absent.
  std::optional<std::string> identity;
  /// The time the key must be in force at; now when absent.
  std::optional<SignatureTime> verify_time;
  /// What check_signature_file requires of the signature file before reading
  /// it (talvane/file_rules.hpp). A caller may narrow the limit (to that of the
  /// evidence files, say); widening it reads what no signature needs.
  FileRules signature_file{kSignatureFileRules};
};

/// Checks `signature` (the text of an armored signature file) over
/// `manifest` (the manifest file's exact bytes). Never Missing.
[[nodiscard]] SignatureCheck check_signature(std::string_view manifest, std::string_view signature,
                                             const AllowedSigners& signers, const SignatureOptions& options);

/// Reads the signature file at `signature_path` and checks it as
/// check_signature does: Missing when there is no such file, Unreadable when
/// it cannot be read.
[[nodiscard]] SignatureCheck check_signature_file(std::string_view manifest, const std::string& signature_path,
                                                  const AllowedSigners& signers, const SignatureOptions& options);

/// Where a manifest's signature is looked for by default: its path and ".sig",
/// as `ssh-keygen -Y sign` writes it.
[[nodiscard]] std::string signature_path_for(std::string_view manifest_path);

}  // namespace talvane
