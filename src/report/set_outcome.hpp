// What inspecting one evidence set found, before any writer puts it in words.
//
// A set is named by three paths; in a batch it also has the line of the batch
// file it came from, and that line may not name a set at all (too few or too
// many fields, an empty path). Such a line is an outcome of its own, counted as
// unreadable, so one bad line never stops a batch.
//
// The outcome is the one model every writer reads: the sentences for a person
// (outcome_text.hpp), the JSON line (outcome_json.hpp), talvane-verify's report
// (verifier_report.hpp). A writer is a function from a SetOutcome to its text
// (OutcomeWriter); a new output is one more such function. A new fact about a
// set is one more field of SetOutcome, with a default that means "not looked
// at", which each writer shows or leaves out.
//
// Example:
//   const SetOutcome outcome = inspect_set({"provenance.json", "actions.jsonl", "sprite.png"});
//   if (verdict_of(outcome) != Verdict::Verified) std::cout << outcome_text(outcome, false);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "talvane/signature.hpp"
#include "talvane/verify.hpp"

namespace talvane::report {

/// A batch line that does not name an evidence set, and why.
struct UnusableLine {
  std::string message;  ///< e.g. "the log path is empty"; the line number is the outcome's
};

/// How a set's signature is checked, when it is: the trust list read once
/// for the run, and what the signature must be made for.
struct SignatureRequest {
  AllowedSigners signers;
  SignatureOptions options;
  /// The signature file; empty for the manifest's path and ".sig".
  std::string signature_path;
};

/// What checking a set's signature found, and the namespace it was checked in.
struct SetSignature {
  std::string namespace_name;
  SignatureCheck check;
};

/// The three possible answers for one set.
enum class Verdict : std::uint8_t { Verified, Failed, Unreadable };

/// Everything known about one set once it has been inspected.
struct SetOutcome {
  /// The paths as named; on a batch line that names no set, its three fields,
  /// or nothing when it does not hold three.
  EvidencePaths paths;
  std::uint64_t batch_line = 0;  ///< 1-based line of the batch file; 0 for a set named by options
  std::variant<Verification, LoadFailure, UnusableLine> found;
  /// Evidence that gives a member name twice fails (inspect --strict): what was
  /// verified is then not certainly what every reader reads.
  bool strict_names = false;
  /// Set when signatures are checked and the line names a set. With it the
  /// set is verified only when the checks pass and the signature is valid.
  std::optional<SetSignature> signature = std::nullopt;
};

/// How one set's outcome is written: called once per set, possibly on several
/// threads at once, so it must not touch shared state.
using OutcomeWriter = std::function<std::string(const SetOutcome&)>;

/// Verifies the set at `paths` and keeps everything the writers show; with
/// `signature`, also checks the manifest's signature over the bytes verified.
[[nodiscard]] SetOutcome inspect_set(EvidencePaths paths, std::uint64_t batch_line = 0,
                                     const VerifyOptions& options = {}, bool strict_names = false,
                                     const SignatureRequest* signature = nullptr);

/// The verdict of an outcome: unreadable when the set could not be loaded or
/// named; failed when a check failed, a checked signature is not valid, or
/// under strict_names when the evidence gives a member name twice.
[[nodiscard]] Verdict verdict_of(const SetOutcome& outcome) noexcept;

/// Whether the manifest or some log line gives a member name twice in one object.
[[nodiscard]] bool gives_names_twice(const Verification& verification) noexcept;

/// The snake_case name of a loading step, e.g. "read_manifest".
[[nodiscard]] std::string_view stage_name(LoadStage stage) noexcept;

/// The fatal stop's message line for a failed load: "<context>: <detail>".
[[nodiscard]] std::string failure_message(const LoadFailure& failure);

}  // namespace talvane::report
