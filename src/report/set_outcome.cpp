#include "report/set_outcome.hpp"

#include <utility>

#include "verify/load_stage_table.hpp"

namespace talvane::report {

SetOutcome inspect_set(EvidencePaths paths, std::uint64_t batch_line, const VerifyOptions& options,
                       bool strict_names) {
  Result<Verification, LoadFailure> verified = verify_evidence_files(paths, options);
  SetOutcome outcome{std::move(paths), batch_line, UnusableLine{}, strict_names};
  if (verified) {
    outcome.found = std::move(*verified);
  } else {
    outcome.found = std::move(verified.error());
  }
  return outcome;
}

Verdict verdict_of(const SetOutcome& outcome) noexcept {
  const auto* verification = std::get_if<Verification>(&outcome.found);
  if (verification == nullptr) return Verdict::Unreadable;
  if (outcome.strict_names && gives_names_twice(*verification)) return Verdict::Failed;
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
