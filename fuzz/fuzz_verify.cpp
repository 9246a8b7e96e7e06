// Fuzzes a whole verification in memory. The input is split at its first two
// 0xFF bytes (a byte that never occurs in UTF-8) into manifest, log and asset,
// so the fuzzer can grow each part on its own.
//
// Properties held for every input:
// - verification ends in a result or in the load failure of the first step
//   that fails, in loading order, with the reader's own error; never a crash;
// - a result agrees with a plain recomputation through the public operations:
//   the log split into entries, their canonical texts joined and digested, the
//   chain walked link by link, the asset digested, and each check decided from
//   the claims; a wrong verdict shows up here;
// - the log streamed in pieces cut anywhere (as files are read) through the
//   log pass of a verification, in small blocks and for half the inputs on
//   two threads, gives the same entries, the same first invalid line and the
//   same findings as the log held whole and checked one entry after another,
//   on every path of the byte scan the processor runs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "evidence/log_lines.hpp"
#include "evidence/split_action_log.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "json/structural_scan.hpp"
#include "verify/log_pipeline.hpp"
#include "talvane/json.hpp"
#include "talvane/utf8.hpp"
#include "talvane/verify.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

struct Parts {
  std::string_view manifest, log, asset;
};

[[nodiscard]] Parts split_input(std::string_view input) {
  std::size_t first = input.find('\xff');
  std::size_t second = first == std::string_view::npos ? first : input.find('\xff', first + 1);
  Parts parts;
  parts.manifest = input.substr(0, first);
  if (first != std::string_view::npos) parts.log = input.substr(first + 1, second - first - 1);
  if (second != std::string_view::npos) parts.asset = input.substr(second + 1);
  return parts;
}

[[nodiscard]] const talvane::JsonError& json_error(const talvane::LoadFailure& failure) {
  const auto* error = std::get_if<talvane::JsonError>(&failure.cause);
  require(error != nullptr);
  return *error;
}

// The failure a verification must end in, worked out step by step in loading order.
void check_failure(const Parts& parts, const talvane::LoadFailure& failure) {
  using talvane::LoadStage;
  require(!failure.detail().empty());
  if (!talvane::is_valid_utf8(parts.manifest)) {
    require(failure.stage == LoadStage::ReadManifest);
    return;
  }
  auto manifest = talvane::parse_json(parts.manifest);
  if (!manifest) {
    require(failure.stage == LoadStage::ParseManifest && json_error(failure) == manifest.error());
    return;
  }
  if (!talvane::is_valid_utf8(parts.log)) {
    require(failure.stage == LoadStage::ReadLog);
    return;
  }
  auto entries = talvane::split_action_log(parts.log);
  require(!entries.ok());
  require(failure.stage == LoadStage::ParseLogEntry && json_error(failure) == entries.error());
  require(entries.error().line == 1);
}

// The verification recomputed the plain way, one public operation at a time.
void check_result(const Parts& parts, const talvane::Verification& v) {
  auto manifest = talvane::parse_json(parts.manifest);
  require(manifest.ok());
  const talvane::ManifestClaims& claims = v.claims;
  require(claims.chain_root == talvane::text_or_empty(talvane::member_of(
                                   talvane::member_of(manifest->root(), "authorship"), "chain_root")));

  auto entries = talvane::split_action_log(parts.log);
  require(entries.ok());
  std::string joined;
  std::string link = claims.chain_root;
  bool intact = true;
  std::string break_id;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const talvane::JsonValue& entry = (*entries)[i].root();
    if (i != 0) joined += '\n';
    joined += talvane::canonical_text(entry);
    if (!intact) continue;
    link = talvane::chain_link(link, entry);
    if (link != talvane::text_or_empty(talvane::member_of(entry, "hash"))) {
      intact = false;
      break_id = talvane::text_or_empty(talvane::member_of(entry, "id"));
    }
  }
  const std::string log_hash = talvane::digest_text(joined);
  const std::string asset_hash = talvane::digest_text(parts.asset);

  require(v.log.entry_count == entries->size());
  require(v.log.log_hash == log_hash);
  require(v.log.chain_intact == intact);
  require(v.log.break_id == break_id);
  require(v.log.last_link == link);
  require(v.asset_hash == asset_hash);

  const talvane::CheckResults& checks = v.checks;
  require(checks.log_hash_match == (claims.action_log_hash == log_hash));
  require(checks.chain_intact == intact);
  require(checks.chain_head_match == (claims.chain_head == link));
  require(checks.asset_hash_match == (claims.asset_hash == asset_hash));
  require(checks.no_ai == claims.no_ai_declared);
  require(checks.action_count_match == (claims.total_actions == entries->size()));
}

struct ScanOutcome {
  talvane::LogFindings findings;
  std::optional<talvane::JsonError> invalid_entry;
  bool invalid_utf8 = false;
  bool out_of_memory = false;
};

// Scans `log` whole into `checker`, one entry after another.
[[nodiscard]] ScanOutcome scan_whole_log(talvane::ActionLogChecker& checker, std::string_view log) {
  talvane::JsonReader reader;
  talvane::detail::LogLineFaults faults;
  talvane::detail::read_log_entries(reader, log, talvane::detail::LineUtf8::Check, faults,
                                    [&checker](const talvane::JsonValue& entry) { checker.add_entry(entry); });
  return {checker.finish(), std::move(faults.invalid_entry), faults.invalid_utf8, false};
}

// Passes `log` through the log pass of a verification, fed in pieces whose
// lengths come from `cuts`, in blocks of a size taken from them too.
[[nodiscard]] ScanOutcome pass_log(talvane::detail::LogPipeline& pass, std::string_view log, std::string_view cuts) {
  std::size_t next_cut = 0;
  while (!log.empty()) {
    // Piece lengths from 1 to 16, cycling through the cut bytes; a cut byte
    // of 0 also feeds an empty piece first, which must change nothing.
    unsigned cut = cuts.empty() ? 0 : static_cast<unsigned char>(cuts[next_cut++ % cuts.size()]);
    if (cut == 0) pass.feed({});
    std::size_t length = 1 + cut % 16;
    pass.feed(log.substr(0, length));
    log.remove_prefix(std::min(length, log.size()));
  }
  pass.finish();
  return {pass.findings(), pass.invalid_entry(), pass.invalid_utf8(), pass.out_of_memory()};
}

// The log pass found what the log held whole and checked entry by entry found.
void check_same_log(const ScanOutcome& whole, const ScanOutcome& streamed) {
  require(!streamed.out_of_memory);
  require(whole.invalid_utf8 == streamed.invalid_utf8);
  // Which invalid line comes first matters only where the log is UTF-8.
  if (!whole.invalid_utf8) require(whole.invalid_entry == streamed.invalid_entry);
  if (whole.invalid_utf8 || whole.invalid_entry) return;
  require(whole.findings.entry_count == streamed.findings.entry_count);
  require(whole.findings.log_hash == streamed.findings.log_hash);
  require(whole.findings.chain_intact == streamed.findings.chain_intact);
  require(whole.findings.break_id == streamed.findings.break_id);
  require(whole.findings.break_entry == streamed.findings.break_entry);
  require(whole.findings.break_recorded == streamed.findings.break_recorded);
  require(whole.findings.last_link == streamed.findings.last_link);
}

void check_streamed_log(const Parts& parts) {
  talvane::ActionLogChecker alone("root");
  // Starting threads costs more than the rest of a run: half the inputs (by
  // the first cut byte) take two, so the fuzzer keeps its pace. Blocks are
  // small, so that lines fall across many.
  const unsigned first_cut = parts.asset.empty() ? 0 : static_cast<unsigned char>(parts.asset[0]);
  ScanOutcome whole = scan_whole_log(alone, parts.log);
  require(whole.invalid_utf8 == !talvane::is_valid_utf8(parts.log));
  // The pass on each path of the byte scan the processor runs.
  for (const talvane::detail::VectorPath path : talvane::detail::runnable_vector_paths()) {
    const talvane::detail::ScopedVectorPath scan(path);
    talvane::detail::LogPipeline streaming("root", (first_cut & 1U) != 0 ? 2 : 0, 1 + first_cut % 97);
    check_same_log(whole, pass_log(streaming, parts.log, parts.asset));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Parts parts = split_input(std::string_view(reinterpret_cast<const char*>(data), size));

  auto verified = talvane::verify_evidence(parts.manifest, parts.log, parts.asset);
  if (verified) {
    check_result(parts, *verified);
  } else {
    check_failure(parts, verified.error());
  }
  check_streamed_log(parts);
  return 0;
}
