// What inspecting one evidence set found, before it is written as text or JSON.
//
// A set is named by three paths; in a batch it also has the line of the batch
// file it came from, and that line may not name a set at all (too few or too
// many fields, an empty path). Such a line is an outcome of its own, counted as
// unreadable, so one bad line never stops a batch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "talvane/verify.hpp"

namespace talvane::cli {

/// A batch line that does not name an evidence set, and why.
struct UnusableLine {
  std::string message;  ///< e.g. "the log path is empty"; the line number is the outcome's
};

/// The three possible answers for one set.
enum class Verdict : std::uint8_t { Verified, Failed, Unreadable };

/// Everything known about one set once it has been inspected.
struct SetOutcome {
  EvidencePaths paths;           ///< as named; the fields found on an unusable batch line
  std::uint64_t batch_line = 0;  ///< 1-based line of the batch file; 0 for a set named by options
  std::variant<Verification, LoadFailure, UnusableLine> found;
};

/// Verifies the set at `paths` and keeps everything the outputs show.
[[nodiscard]] SetOutcome inspect_set(EvidencePaths paths, std::uint64_t batch_line = 0,
                                     const VerifyOptions& options = {});

/// The verdict of an outcome: unreadable when the set could not be loaded or named.
[[nodiscard]] Verdict verdict_of(const SetOutcome& outcome) noexcept;

/// The snake_case name of a loading step, e.g. "read_manifest".
[[nodiscard]] std::string_view stage_name(LoadStage stage) noexcept;

/// The fatal stop's message line for a failed load: "<context>: <detail>".
[[nodiscard]] std::string failure_message(const LoadFailure& failure);

}  // namespace talvane::cli
