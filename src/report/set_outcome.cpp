/*
 * Verifies one evidence set and derives its verdict. inspect_set gathers the paths, the
 * verification or load failure, and the signature result into a SetOutcome; verdict_of works from
 * that value alone, so the verdict is computed when asked for and not stored. The signature check
 * runs as a callback inside the verification, which hands it the manifest bytes.
 */
#include "report/set_outcome.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "verify/load_stage_table.hpp"

namespace talvane::report {

SetOutcome inspect_set(EvidencePaths paths, std::uint64_t batch_line, const VerifyOptions& options,
                       bool strict_names, const SignatureRequest* signature) {
  // Stays empty when the callback below does not run, which is how a manifest that was not read is
  // told apart further down.
  std::optional<SignatureCheck> signed_by;
  Result<Verification, LoadFailure> verified = [&] {
    if (signature == nullptr) return verify_evidence_files(paths, options);
    // The signature is checked over the bytes the verification read, never a second reading.
    return verify_evidence_files(paths, options, [&](std::string_view manifest) {
      const std::string& path =
          signature->signature_path.empty() ? signature_path_for(paths.manifest) : signature->signature_path;
      // The signature file keeps to its own rules, and to the evidence files'
      // limit when that is lower.
      SignatureOptions checking = signature->options;
      std::optional<std::uint64_t>& limit = checking.signature_file.max_bytes;
      // The lower limit wins: 4096 for the signature and 1000 for the evidence gives 1000. limit
      // refers into the copy in checking, so the caller's request is unchanged for the next set.
      if (options.files.max_bytes && (!limit || *options.files.max_bytes < *limit)) limit = options.files.max_bytes;
      signed_by = check_signature_file(manifest, path, signature->signers, checking);
    });
  }();
  // The paths may be moved only now, since the verification and its callback use them.
  // UnusableLine is a placeholder that one of the two branches below replaces.
  SetOutcome outcome{std::move(paths), batch_line, UnusableLine{}, strict_names};
  if (signature != nullptr) {
    if (!signed_by) {
      signed_by.emplace();
      signed_by->status = SignatureStatus::Unreadable;
      signed_by->reason = "the manifest could not be read, so its signature was not checked";
    }
    outcome.signature = SetSignature{signature->options.namespace_name, std::move(*signed_by)};
  }
  if (verified) {
    outcome.found = std::move(*verified);
  } else {
    outcome.found = std::move(verified.error());
  }
  return outcome;
}

Verdict verdict_of(const SetOutcome& outcome) noexcept {
  const auto* verification = std::get_if<Verification>(&outcome.found);
  // Tested first, so a set that could not be loaded stays Unreadable whatever its signature says.
  if (verification == nullptr) return Verdict::Unreadable;
  if (outcome.strict_names && gives_names_twice(*verification)) return Verdict::Failed;
  if (outcome.signature && outcome.signature->check.status != SignatureStatus::Valid) return Verdict::Failed;
  return verification->checks.verified() ? Verdict::Verified : Verdict::Failed;
}

bool gives_names_twice(const Verification& verification) noexcept {
  return !verification.manifest_duplicate_names.empty() || verification.log.duplicate_names.count != 0;
}

std::string_view stage_name(LoadStage stage) noexcept { return load_stage_row(stage).name; }

std::string failure_message(const LoadFailure& failure) {
  std::string message(context_message(failure.stage));
  message += ": ";
  message += failure.detail();
  return message;
}

}  // namespace talvane::report
