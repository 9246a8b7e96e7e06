#include "report/set_outcome.hpp"

#include <utility>

#include "verify/load_stage_table.hpp"

namespace talvane::report {

SetOutcome inspect_set(EvidencePaths paths, std::uint64_t batch_line, const VerifyOptions& options) {
  Result<Verification, LoadFailure> verified = verify_evidence_files(paths, options);
  SetOutcome outcome{std::move(paths), batch_line, UnusableLine{}};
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
  return verification->checks.verified() ? Verdict::Verified : Verdict::Failed;
}

std::string_view stage_name(LoadStage stage) noexcept { return load_stage_row(stage).name; }

std::string failure_message(const LoadFailure& failure) {
  std::string message(context_message(failure.stage));
  message += ": ";
  message += failure.detail();
  return message;
}

}  // namespace talvane::report
