// talvane-verify: checks one set of provenance evidence and reports on it.
//
// The run is one straight pass: scan the three options, write the banner,
// load and check the evidence, then write the input lines, the six check
// lines, the verdict and the summary. Every line goes to standard output the
// moment it is complete, so a fatal stop while loading leaves exactly the
// banner behind. Every fatal stop of the run is asked for here, each step at
// its own place, so the stop's header points at the step that failed.
//
// Every value on the report that came from outside (the paths, the id where the
// chain broke, the stations, the tool's name and version) is written through
// display_text: evidence is written by whoever hands it over, and a line feed,
// carriage return or escape sequence in it must not forge or repaint a line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bin/fatal_stop.hpp"
#include "bin/report_output.hpp"
#include "talvane/display_text.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/utf8.hpp"
#include "talvane/verify.hpp"

namespace {

using talvane::cli::fatal_stop;
using talvane::cli::print_stdout;

constexpr int kVerifiedStatus = 0;
constexpr int kFailedStatus = 1;
constexpr int kUsageStatus = 1;

constexpr std::string_view kUsageLine =
    "Usage: talvane-verify --manifest provenance.json --log actions.jsonl --asset sprite.png\n";
constexpr std::string_view kRuleLine =
    "============================================================\n";
constexpr std::string_view kTitleLine = "Talvane Provenance Verifier\n";
// The dash is U+2014, an em dash; the empty line before the verdict goes out with it.
constexpr std::string_view kVerifiedLine =
    "\n  >>> VERIFIED \xE2\x80\x94 Human authorship chain intact\n";
constexpr std::string_view kFailedLine = "\n  >>> FAILED \xE2\x80\x94 Evidence chain broken\n";

// Stops the run when an argument is not UTF-8: paths are shown on the report
// as text, and the report is UTF-8 throughout.
void require_utf8_arguments(int argc, char** argv) {
  for (int position = 1; position < argc; ++position) {
    if (!talvane::is_valid_utf8(argv[position])) {
      fatal_stop("Invalid command-line argument",
                 "argument " + std::to_string(position) + " is not valid UTF-8");
    }
  }
}

// The three paths, each the argument after its option's last appearance.
// The argument after an option is its value whatever it says, even another
// option's name; anything else is skipped. An option with nothing after it
// leaves its path empty, which the caller answers with the usage line.
[[nodiscard]] talvane::EvidencePaths scan_options(int argc, char** argv) {
  talvane::EvidencePaths paths;
  int position = 1;
  while (position < argc) {
    const std::string_view argument = argv[position];
    std::string* target = nullptr;
    if (argument == "--manifest") {
      target = &paths.manifest;
    } else if (argument == "--log") {
      target = &paths.log;
    } else if (argument == "--asset") {
      target = &paths.asset;
    }
    if (target == nullptr) {
      position += 1;
      continue;
    }
    *target = position + 1 < argc ? argv[position + 1] : "";
    position += 2;
  }
  return paths;
}

// One call per loading step, so that each step's stop names a place of its
// own in this file even though the library reports them all alike.
[[noreturn]] void stop_loading(const talvane::LoadFailure& failure) {
  using talvane::LoadStage;
  const std::string_view context = talvane::context_message(failure.stage);
  // Identical arms on purpose: each call's own line and column go into the stop's header.
  switch (failure.stage) {
    case LoadStage::ReadManifest: fatal_stop(context, failure.detail());
    case LoadStage::ParseManifest: fatal_stop(context, failure.detail());
    case LoadStage::ReadLog: fatal_stop(context, failure.detail());
    case LoadStage::ReadAsset: fatal_stop(context, failure.detail());
    case LoadStage::ParseLogEntry: fatal_stop(context, failure.detail());
    case LoadStage::ComputeDigest: fatal_stop(context, failure.detail());
  }
  fatal_stop(context, failure.detail());
}

void print_banner() {
  print_stdout(kRuleLine);
  print_stdout(kTitleLine);
  print_stdout(kRuleLine);
}

// `label` followed by `value` as display text.
[[nodiscard]] std::string labelled(std::string_view label, std::string_view value) {
  std::string line(label);
  talvane::append_display_text(value, line);
  return line;
}

void print_input_lines(const talvane::EvidencePaths& paths, std::uint64_t entry_count) {
  print_stdout(labelled("\n  Manifest:  ", paths.manifest) + '\n');
  print_stdout(labelled("  Log:       ", paths.log) + " (" + std::to_string(entry_count) + " entries)\n");
  print_stdout(labelled("  Asset:     ", paths.asset) + '\n');
}

// `label` is the check's 22-character label: "  name:" and its filler spaces.
void print_check_line(std::string_view label, bool passed, std::string_view suffix = {}) {
  std::string line(label);
  line += passed ? "true PASS" : "false FAIL";
  line += suffix;
  line += '\n';
  print_stdout(line);
}

void print_check_lines(const talvane::Verification& verification) {
  const talvane::CheckResults& checks = verification.checks;
  // The empty line before the checks goes out with the first of them.
  print_check_line("\n  log_hash_match:     ", checks.log_hash_match);
  print_check_line("  chain_intact:       ", checks.chain_intact,
                   checks.chain_intact ? std::string() : labelled(" (broke at ", verification.log.break_id) + ')');
  print_check_line("  chain_head_match:   ", checks.chain_head_match);
  print_check_line("  asset_hash_match:   ", checks.asset_hash_match);
  print_check_line("  no_ai:              ", checks.no_ai);
  print_check_line("  action_count_match: ", checks.action_count_match);
}

void print_summary_lines(const talvane::ManifestClaims& claims) {
  print_stdout("\n  Actions:   " + std::to_string(claims.total_actions) + '\n');
  std::string stations = "  Stations:  ";
  for (std::size_t i = 0; i < claims.stations.size(); ++i) {
    if (i != 0) stations += ", ";
    talvane::append_display_text(claims.stations[i], stations);
  }
  stations += '\n';
  print_stdout(stations);
  print_stdout("  Duration:  " + std::to_string(claims.duration_seconds) + "s\n");
  print_stdout(labelled(labelled("  Tool:      ", claims.tool_name) + " v", claims.tool_version) + '\n');
}

}  // namespace

int main(int argc, char** argv) {
  talvane::cli::prepare_standard_streams();
  require_utf8_arguments(argc, argv);

  const talvane::EvidencePaths paths = scan_options(argc, argv);
  if (paths.manifest.empty() || paths.log.empty() || paths.asset.empty()) {
    talvane::cli::print_stderr(kUsageLine);
    return kUsageStatus;
  }

  print_banner();
  talvane::Result<talvane::Verification, talvane::LoadFailure> verification =
      talvane::verify_evidence_files(paths);
  if (!verification) stop_loading(verification.error());

  print_input_lines(paths, verification->log.entry_count);
  print_check_lines(*verification);
  const bool verified = verification->checks.verified();
  print_stdout(verified ? kVerifiedLine : kFailedLine);
  print_summary_lines(verification->claims);
  return verified ? kVerifiedStatus : kFailedStatus;
}
