// talvane-verify: checks one set of provenance evidence and reports on it.
//
// The run is one straight pass: scan the three options, write the banner,
// load and check the evidence, then write the rest of the report
// (report/verifier_report.hpp says what it holds). Every line goes to standard
// output the moment it is complete, so a fatal stop while loading leaves
// exactly the banner behind. Every fatal stop of the run is asked for here,
// each step at its own place, so the stop's header points at the step that
// failed.

#include <optional>
#include <string>
#include <string_view>

#include "bin/fatal_stop.hpp"
#include "bin/report_output.hpp"
#include "report/verifier_report.hpp"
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

}  // namespace

int main(int argc, char** argv) {
  talvane::cli::prepare_standard_streams();
  require_utf8_arguments(argc, argv);

  const talvane::EvidencePaths paths = scan_options(argc, argv);
  if (paths.manifest.empty() || paths.log.empty() || paths.asset.empty()) {
    talvane::cli::print_stderr(kUsageLine);
    return kUsageStatus;
  }

  talvane::report::write_verifier_banner(print_stdout);
  talvane::Result<talvane::Verification, talvane::LoadFailure> verification =
      talvane::verify_evidence_files(paths);
  if (!verification) stop_loading(verification.error());

  talvane::report::write_verifier_report(paths, *verification, print_stdout);
  return verification->checks.verified() ? kVerifiedStatus : kFailedStatus;
}
