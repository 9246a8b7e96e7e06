// Loading a set of evidence and deciding its checks, in the fixed loading order.
//
// The order decides which failure a user is shown when several inputs are
// broken: the manifest is read and parsed before the log is opened; the log is
// read whole (a read failure anywhere in it beats invalid UTF-8 anywhere, and
// either beats an invalid line); the asset is read next; only then is an
// invalid log line reported. Here the log and the asset are streamed instead of
// held whole, so the log's lines are read and checked as they arrive, and what
// they show is kept and judged at the points where the whole-file order would
// have met it. With more processors the log's lines are checked on several
// threads (verify/log_pipeline.hpp) and the asset is digested on one of its
// own; their outcomes are looked at at the same points, so the result is the
// same on any number of threads.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "io/block_read.hpp"
#include "io/file_read.hpp"
#include "io/invalid_utf8.hpp"
#include "json/duplicate_names.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/json.hpp"
#include "talvane/utf8.hpp"
#include "talvane/verify.hpp"
#include "verify/asset_digest.hpp"
#include "verify/load_stage_table.hpp"
#include "verify/log_pipeline.hpp"
#include "threads/processors.hpp"

namespace talvane {

std::string_view context_message(LoadStage stage) noexcept { return load_stage_row(stage).context; }

std::string LoadFailure::detail() const {
  if (const auto* io = std::get_if<IoFailure>(&cause)) return io_failure_description(*io);
  return error_description(std::get<JsonError>(cause));
}

namespace {

using Verified = Result<Verification, LoadFailure>;

/// What a manifest text declares, and where it gives a member name twice.
struct ReadManifest {
  ManifestClaims claims;
  std::vector<std::string> duplicate_names;
};

/// The claims of a manifest text, or why it is not one JSON text. The parsed
/// manifest is dropped here: the claims are all that the checks read of it.
[[nodiscard]] Result<ReadManifest, LoadFailure> manifest_claims(std::string_view text) {
  JsonReader reader;
  Result<const JsonValue*, JsonError> manifest = reader.read(text);
  if (!manifest) return LoadFailure{LoadStage::ParseManifest, std::move(manifest.error())};
  ReadManifest read{read_manifest_claims(**manifest), {}};
  if (reader.had_duplicate_keys()) read.duplicate_names = detail::duplicate_member_paths(text);
  return read;
}

/// One pass over the action log: each entry goes to the checks as soon as its
/// line is read, and nothing of it is kept.
class LogPass {
 public:
  LogPass(std::string_view chain_root, unsigned workers, WorkProfile* profile)
      : pipeline_(chain_root, workers, detail::LogPipeline::kBlockTarget, profile) {}

  void feed(std::string_view piece) { pipeline_.feed(piece); }
  [[nodiscard]] std::span<char> room() { return pipeline_.room(); }
  void filled(std::size_t count) { pipeline_.filled(count); }
  void finish() { pipeline_.finish(); }

  /// The failure to read the log, judged once the whole log has been read:
  /// `io_failure` (or running out of room for a line) before invalid UTF-8.
  [[nodiscard]] std::optional<LoadFailure> read_failure(std::optional<IoFailure> io_failure) const {
    // Room for a line runs out before any later piece is read, so it came first.
    if (pipeline_.out_of_memory()) io_failure = IoFailure::kind_only(IoKind::OutOfMemory);
    if (!io_failure && pipeline_.invalid_utf8()) io_failure = detail::invalid_utf8_failure();
    if (!io_failure) return std::nullopt;
    return LoadFailure{LoadStage::ReadLog, std::move(*io_failure)};
  }

  /// The verification, once the asset has been read: an invalid log line, or the decided checks.
  [[nodiscard]] Verified conclude(ReadManifest manifest, std::string asset_hash) {
    if (pipeline_.invalid_entry()) {
      return LoadFailure{LoadStage::ParseLogEntry, *pipeline_.invalid_entry(), pipeline_.invalid_entry_line()};
    }
    Verification verification;
    verification.claims = std::move(manifest.claims);
    verification.manifest_duplicate_names = std::move(manifest.duplicate_names);
    verification.log = pipeline_.findings();
    verification.asset_hash = std::move(asset_hash);
    verification.checks = decide_checks(verification.claims, verification.log, verification.asset_hash);
    return verification;
  }

 private:
  detail::LogPipeline pipeline_;
};

// Settled on the first verification, before any input is read, so that a
// libcrypto that cannot give SHA-256 is a failure that says so rather than an
// abort mid-run; callers need not ask beforehand.
std::optional<LoadFailure> digests_unavailable() {
  std::optional<std::string> why = prepare_digests();
  if (!why) return std::nullopt;
  return LoadFailure{LoadStage::ComputeDigest, IoFailure::fixed(IoKind::Unsupported, *why)};
}

}  // namespace

unsigned usable_processors() noexcept { return detail::usable_processors_of_this_process(); }

Result<Verification, LoadFailure> verify_evidence_files(const EvidencePaths& paths,
                                                        const VerifyOptions& options) {
  return verify_evidence_files(paths, options, {});
}

Result<Verification, LoadFailure> verify_evidence_files(
    const EvidencePaths& paths, const VerifyOptions& options,
    const std::function<void(std::string_view manifest)>& manifest_read) {
  if (std::optional<LoadFailure> failure = digests_unavailable()) return std::move(*failure);
  std::optional<ReadManifest> manifest;
  {
    // The manifest text and its parsed value go before the log is read.
    Result<FileBytes, IoFailure> text = read_text_file(paths.manifest, options.files);
    if (!text) return LoadFailure{LoadStage::ReadManifest, std::move(text.error())};
    if (manifest_read) manifest_read(text->view());
    Result<ReadManifest, LoadFailure> read = manifest_claims(text->view());
    if (!read) return std::move(read.error());
    manifest = std::move(*read);
  }

  const unsigned threads = options.threads == 0 ? usable_processors() : options.threads;
  detail::AssetDigest asset(paths.asset, options.files, threads > 1 && detail::worth_a_thread(paths.asset));
  LogPass log(manifest->claims.chain_root, threads > 1 && detail::worth_a_thread(paths.log) ? threads : 0,
              options.profile);
  std::optional<IoFailure> log_read = detail::read_file_into(
      paths.log, options.files, [&log] { return log.room(); }, [&log](std::size_t count) { log.filled(count); });
  if (!log_read) log.finish();
  if (std::optional<LoadFailure> failure = log.read_failure(std::move(log_read))) return std::move(*failure);

  Result<std::string, IoFailure> asset_hash = asset.result();
  if (!asset_hash) return LoadFailure{LoadStage::ReadAsset, std::move(asset_hash.error())};

  return log.conclude(std::move(*manifest), std::move(*asset_hash));
}

Result<Verification, LoadFailure> verify_evidence_files(const EvidencePaths& paths) {
  return verify_evidence_files(paths, VerifyOptions{});
}

Result<Verification, LoadFailure> verify_evidence(std::string_view manifest, std::string_view log,
                                                  std::string_view asset) {
  return verify_evidence(manifest, log, asset, VerifyOptions{});
}

Result<Verification, LoadFailure> verify_evidence(std::string_view manifest, std::string_view log,
                                                  std::string_view asset, const VerifyOptions& options) {
  if (std::optional<LoadFailure> failure = digests_unavailable()) return std::move(*failure);
  if (!is_valid_utf8(manifest)) return LoadFailure{LoadStage::ReadManifest, detail::invalid_utf8_failure()};
  Result<ReadManifest, LoadFailure> claims = manifest_claims(manifest);
  if (!claims) return std::move(claims.error());

  LogPass pass(claims->claims.chain_root, 0, options.profile);
  pass.feed(log);
  pass.finish();
  if (std::optional<LoadFailure> failure = pass.read_failure(std::nullopt)) return std::move(*failure);

  return pass.conclude(std::move(*claims), digest_text(asset));
}

}  // namespace talvane
