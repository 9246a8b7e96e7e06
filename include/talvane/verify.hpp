// Verifying a whole set of evidence in-process.
//
// Loading runs in a fixed order: SHA-256 is made ready on first use (a libcrypto
// that cannot give it is the first failure, before any input is read); the
// manifest is read and parsed first (the log
// is not opened when that fails); then the action log and the asset are read;
// only then is an invalid log line reported. A failure at any of these points is
// a LoadFailure naming the step; otherwise the result holds the six checks and
// everything the report shows. Nothing here writes output or ends the process.
//
// With more than one processor, the lines of a large log are checked on
// several threads and a large asset is digested on one of its own
// (VerifyOptions::threads limits them); the result is the same on any number.
//
// Example:
//   auto verified = talvane::verify_evidence_files({"provenance.json", "actions.jsonl", "sprite.png"});
//   if (!verified) {
//     std::cerr << talvane::context_message(verified.error().stage) << ": "
//               << verified.error().detail() << '\n';
//   } else if (verified->checks.verified()) {
//     std::cout << "VERIFIED\n";
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "talvane/checks.hpp"
#include "talvane/evidence.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/json.hpp"
#include "talvane/result.hpp"

namespace talvane {

class WorkProfile;  // talvane/profile.hpp

/// The loading step at which evidence could not be used. ComputeDigest, the
/// first step a run meets, comes last here so that the others keep their values.
enum class LoadStage : std::uint8_t { ReadManifest, ParseManifest, ReadLog, ReadAsset, ParseLogEntry, ComputeDigest };

/// The fixed context message of a step, e.g. "Failed to read manifest".
[[nodiscard]] std::string_view context_message(LoadStage stage) noexcept;

/// Why evidence could not be used: the step, and the failure that stopped it.
struct LoadFailure {
  /// The step that failed.
  LoadStage stage = LoadStage::ReadManifest;
  /// A file that could not be read, or a text that is not JSON.
  std::variant<IoFailure, JsonError> cause;
  /// For ParseLogEntry, the 1-based line number of the entry in the log file,
  /// blank lines counted (the JsonError's own line is within that line); 0 otherwise.
  std::uint64_t line = 0;
  /// The failure's description: an I/O failure description or a JsonError's error description.
  [[nodiscard]] std::string detail() const;
};

/// The three files of one evidence set.
struct EvidencePaths {
  /// The manifest (provenance.json).
  std::string manifest;
  /// The action log (JSON lines).
  std::string log;
  /// The asset the manifest declares.
  std::string asset;
};

/// Everything a verification found.
struct Verification {
  /// What the manifest declares.
  ManifestClaims claims;
  /// What the action log shows.
  LogFindings log;
  std::string asset_hash;  ///< digest text of the asset's bytes
  /// The six checks, decided from the three above.
  CheckResults checks;
  /// The paths of the members the manifest gives twice in one object, e.g.
  /// "tool.ai_in_creation_path" (json reading keeps the last; a reader that
  /// keeps the first sees another manifest); the log's lines are in
  /// log.duplicate_names. Neither changes a check.
  std::vector<std::string> manifest_duplicate_names;
};

/// The processors this process may run on (its affinity mask), at least 1:
/// what VerifyOptions::threads = 0 uses, and a natural number of parallel jobs.
[[nodiscard]] unsigned usable_processors() noexcept;

/// How a verification may run. The threads never change its result; the file
/// rules only turn away files they do not allow.
struct VerifyOptions {
  /// How many threads may check the log's lines at once: 0 means one per
  /// processor this process may run on. With 1 everything runs on the calling
  /// thread (e.g. when the caller runs many verifications side by side). With
  /// n > 1 a large log is checked by n worker threads while the calling
  /// thread reads it, and a large asset is digested on one more thread of its
  /// own; a log or asset under 4 MiB starts no thread.
  unsigned threads = 0;
  /// When set, every log entry's timestamp and station are added to it in log
  /// order, and the chain's break is noted on it: the same profile on any
  /// number of threads. Left null, the pass does no profile work at all.
  WorkProfile* profile = nullptr;
  /// What each evidence file must be to be read (talvane/evidence.hpp): for
  /// sets named by untrusted submissions, regular files only and a size limit.
  FileRules files{};
};

/// Verifies evidence on disk. The log and the asset are streamed: memory stays
/// bounded by the manifest and the longest log line, whatever the files' sizes.
[[nodiscard]] Result<Verification, LoadFailure> verify_evidence_files(const EvidencePaths& paths,
                                                                     const VerifyOptions& options);
/// Verifies evidence on disk as above, and calls `manifest_read` once with the
/// manifest's bytes as they were read, before they are parsed: whatever the
/// caller does with them (e.g. check a signature over them) sees the very
/// bytes this verification checks, without reading again a file that may have
/// changed in between. Not called when the manifest cannot be read.
[[nodiscard]] Result<Verification, LoadFailure> verify_evidence_files(
    const EvidencePaths& paths, const VerifyOptions& options,
    const std::function<void(std::string_view manifest)>& manifest_read);
/// Verifies evidence on disk with the default options.
[[nodiscard]] Result<Verification, LoadFailure> verify_evidence_files(const EvidencePaths& paths);

/// Verifies evidence held in memory; `manifest` and `log` are checked as UTF-8
/// text exactly as files are, `asset` is any bytes.
[[nodiscard]] Result<Verification, LoadFailure> verify_evidence(std::string_view manifest,
                                                               std::string_view log,
                                                               std::string_view asset);
/// The same, with `options` (the log is checked on the calling thread whatever
/// its threads say; its profile is filled).
[[nodiscard]] Result<Verification, LoadFailure> verify_evidence(std::string_view manifest,
                                                               std::string_view log,
                                                               std::string_view asset,
                                                               const VerifyOptions& options);

}  // namespace talvane
