// One signature check, in the order its statuses are decided: the file is
// read (missing, unreadable), the signature parsed and its key read
// (unreadable), the signature verified over the manifest in the namespace
// (invalid), then the allowed-signers lines that list its key are asked to
// vouch for it (untrusted, valid).

#include <algorithm>
#include <chrono>

#include "crypto/signing_key.hpp"
#include "io/file_read.hpp"
#include "io/io_failure_text.hpp"
#include "talvane/display_text.hpp"
#include "talvane/evidence.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/signature.hpp"
#include "trust/allowed_signers_index.hpp"
#include "trust/certificate_principals.hpp"
#include "trust/pattern_list.hpp"
#include "trust/signature_blob.hpp"

namespace talvane {

namespace {

// For failures that come before a signing key has been read: the key type and fingerprint keep
// their defaults.
SignatureCheck outcome(SignatureStatus status, std::string reason) {
  SignatureCheck check;
  check.status = status;
  check.reason = std::move(reason);
  return check;
}

bool matches(std::string_view name, std::string_view pattern_list) {
  return detail::matches_pattern_list(name, detail::split_pattern_list(pattern_list));
}

// Why `line` does not vouch for the key now, or nothing when it does.
std::optional<std::string> refusal(const SignerLine& line, const SignatureOptions& options, SignatureTime now) {
  const std::string where = "line " + std::to_string(line.line_number) + " of the allowed signers";
  // Without an identity the principals are not tested at all, and the line may vouch for whichever
  // principals it names.
  if (options.identity && !matches(*options.identity, line.principals)) {
    return where + " does not list the key for " + display_text(*options.identity);
  }
  // The unescaped text is a temporary that lasts until the whole condition is evaluated, long
  // enough for the match, which keeps only a yes or no.
  if (line.namespaces && !matches(options.namespace_name, without_quote_escapes(*line.namespaces))) {
    return where + " does not allow the key in namespace " + display_text(options.namespace_name);
  }
  // Both bounds are in force at their own second.
  if (line.valid_after && now < *line.valid_after) return where + ": the key is not yet valid at the verification time";
  // With a bound of 1000, a check at 1000 passes and one at 1001 is refused. A certificate's own
  // end is exclusive and already refuses at 1000, so the two comparisons must not be unified.
  if (line.valid_before && now > *line.valid_before) return where + ": the key has expired at the verification time";
  return std::nullopt;
}

}  // namespace

// The allowed signers are consulted only after the signature has verified, so Untrusted and Valid
// both imply a good signature over this manifest in the requested namespace.
SignatureCheck check_signature(std::string_view manifest, std::string_view signature, const AllowedSigners& signers,
                               const SignatureOptions& options) {
  Result<std::unique_ptr<detail::SignatureBlob>, std::string> read = detail::read_signature_blob(signature);
  if (!read) return outcome(SignatureStatus::Unreadable, std::move(read.error()));
  // This refers into `read`, which therefore has to stay alive and unmoved until the function
  // returns.
  const detail::SignatureBlob& blob = **read;
  Result<crypto::SigningKey, std::string> key = crypto::SigningKey::read(blob.public_key);
  if (!key) return outcome(SignatureStatus::Unreadable, "the signing key is " + key.error());

  SignatureCheck check;
  check.key_type = key->type();
  check.fingerprint = key->fingerprint();
  // Moves `check` out, so it may be called once and only as the function's return value; the key
  // type and fingerprint set above travel with every status from here on.
  const auto decided = [&check](SignatureStatus status, std::string reason) {
    check.status = status;
    check.reason = std::move(reason);
    return std::move(check);
  };

  // Compared exactly, unlike the patterns of a line's namespaces option, and before the manifest
  // is hashed, so a mismatch gets its own reason instead of a failed verification.
  if (blob.namespace_name != options.namespace_name) {
    return decided(SignatureStatus::Invalid, "the signature is made in namespace " + display_text(blob.namespace_name) +
                                                 ", not " + display_text(options.namespace_name));
  }
  const std::string digest = crypto::message_digest(blob.hash_algorithm, manifest);
  // Even an empty manifest has a digest of nonzero length, so an empty string can only mean that
  // hashing failed.
  if (digest.empty()) return decided(SignatureStatus::Unreadable, "the manifest's digest cannot be computed");
  const crypto::SignatureVerdict verdict = key->verify(blob.signature, detail::signed_data(blob, digest));
  if (verdict.kind == crypto::VerdictKind::Refused) return decided(SignatureStatus::Unreadable, "the signature is " + verdict.reason);
  if (verdict.kind == crypto::VerdictKind::Failed) {
    return decided(SignatureStatus::Invalid, "the signature does not verify over the manifest: " + verdict.reason);
  }

  // Read once, before the loop, so that every line and the certificate are judged at the same
  // second.
  const SignatureTime now =
      options.verify_time ? *options.verify_time
                          : std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  const detail::AllowedSignersIndex& index = AllowedSignersAccess::index(signers);
  // Searches only the lines without cert-authority, so a plain key listed solely as an authority
  // ends up with no line at all.
  std::vector<SignerLine> listed = index.lines_listing(key->blob());
  const crypto::SshCertificate* certificate = key->certificate();
  if (certificate != nullptr) {
    // The lines of the certificate's authority join those of the certificate
    // itself, and all are asked in file order.
    const std::vector<SignerLine> authorities = index.authority_lines_listing(key->authority()->blob());
    listed.insert(listed.end(), authorities.begin(), authorities.end());
    std::stable_sort(listed.begin(), listed.end(),
                     [](const SignerLine& a, const SignerLine& b) { return a.line_number < b.line_number; });
  }
  if (listed.empty()) {
    // The key's type and fingerprint are the check's own fields; every writer shows them beside the reason.
    return decided(SignatureStatus::Untrusted, std::string("no line of the allowed signers lists the key") +
                                                   (certificate != nullptr ? " or its certificate's authority" : ""));
  }
  std::string last_refusal;
  for (const SignerLine& line : listed) {
    std::optional<std::string> refused = refusal(line, options, now);
    std::vector<std::string> certified;
    // Runs after refusal() has matched the identity against the line's patterns, a test that
    // certificate_refusal leaves to its caller.
    if (!refused && line.cert_authority && certificate != nullptr) {
      refused = detail::certificate_refusal(*certificate, line.principals, options.identity, now, certified);
      if (refused) refused = "line " + std::to_string(line.line_number) + " of the allowed signers: " + *refused;
    }
    // The first line that vouches settles the result; refusals from earlier lines are dropped and
    // later lines are not asked.
    if (!refused) {
      if (line.cert_authority) {
        check.principals = std::move(certified);
      } else {
        // As find-principals prints them: up to the first empty one.
        for (const std::string_view principal : detail::split_pattern_list(line.principals)) {
          // A list such as `alice,,bob` yields only alice.
          if (principal.empty()) break;
          // Copied into a string of its own, because the view points into the text held by
          // `signers`, which the result may outlive.
          check.principals.emplace_back(principal);
        }
      }
      std::string who = options.identity ? display_text(*options.identity) : "a principal of line " + std::to_string(line.line_number);
      return decided(SignatureStatus::Valid, "signed by " + who + " with " + check.key_type + " key " + check.fingerprint);
    }
    last_refusal = std::move(*refused);
  }
  // Reached only when at least one line was listed and all refused, so the reason is never empty.
  return decided(SignatureStatus::Untrusted, std::move(last_refusal));
}

SignatureCheck check_signature_file(std::string_view manifest, const std::string& signature_path,
                                    const AllowedSigners& signers, const SignatureOptions& options) {
  Result<FileBytes, IoFailure> bytes = read_byte_file(signature_path, options.signature_file);
  if (!bytes) {
    // Only a file that does not exist counts as Missing; any other read failure is Unreadable, so
    // a signature that is present but inaccessible is not reported as absent.
    if (bytes.error().kind() == IoKind::NotFound) {
      return outcome(SignatureStatus::Missing, "there is no signature file " + display_text(signature_path));
    }
    return outcome(SignatureStatus::Unreadable, "the signature file " + display_text(signature_path) +
                                                    " cannot be read: " + io_failure_plain_text(bytes.error()));
  }
  return check_signature(manifest, bytes->view(), signers, options);
}

// The suffix is added after any existing extension: `list.txt` gives `list.txt.sig`.
std::string signature_path_for(std::string_view manifest_path) { return std::string(manifest_path) + ".sig"; }

}  // namespace talvane
