/*
 * Registers the inspect subcommand and runs it for one evidence set or a batch. CLI11 fills a
 * shared InspectOptions, the callback checks the combinations that option rules cannot express,
 * and run_inspect does the work. That function first refuses a page that would replace an input,
 * then loads the allowed signers once, and only then hands over to inspect_one or run_batch. Both
 * get the same verification options and output format, so a set is judged under the same settings
 * either way. The exit status travels back through the caller's status reference.
 */
#include "bin/talvane/explain_sets.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bin/report_output.hpp"
#include "bin/talvane/decimal_option.hpp"
#include "bin/talvane/exit_status.hpp"
#include "bin/talvane/batch_run.hpp"
#include "bin/talvane/signer_options.hpp"
#include "bin/talvane/page_file.hpp"
#include "bin/talvane/same_file.hpp"
#include "report/html_page.hpp"
#include "report/outcome_json.hpp"
#include "report/set_outcome.hpp"
#include "report/outcome_text.hpp"
#include "io/io_failure_text.hpp"
#include "talvane/display_text.hpp"
#include "talvane/profile.hpp"
#include "talvane/signature.hpp"
#include "talvane/verify.hpp"

namespace talvane::cli {
namespace {

// This is a raw string: the backslashes in the printf example are printed as typed, and a closing
// parenthesis followed directly by a double quote would end the text early. The exit statuses
// listed here repeat exit_status.hpp and must change with it.
constexpr const char* kFooter = R"(Examples:
  talvane inspect --manifest provenance.json --log actions.jsonl --asset sprite.png
  talvane inspect --manifest provenance.json --log actions.jsonl --asset sprite.png --html page.html
  talvane inspect --batch sets.tsv --json > results.jsonl
  printf '%s\t%s\t%s\n' m.json log.jsonl asset.png | talvane inspect --batch -
  talvane inspect --manifest m.json --log log.jsonl --asset a.png --allowed-signers allowed_signers

A batch file holds one set per line: manifest, log and asset paths separated
by tabs, and may add a fourth field: the identity its signature must be made
by (with --allowed-signers). Results come in input order whatever --jobs is;
Ctrl-C stops after the sets in hand and writes what is finished, then the
summary. In a batch every evidence file must be a regular file (a FIFO,
device, socket or folder makes its set unreadable at once); use
--max-file-bytes for submissions.

--html writes one set's page: verdict, checks and pictures of the work, in one
file that loads nothing and runs no script.

Exit status: 0 every set verified; 1 a set failed or was unreadable; 2 a usage
error, a batch file that cannot be read, results or a page that cannot be
written; 130 interrupted.

VERIFIED means the three files agree with each other: not who made them, nor
that what they claim is true. With --allowed-signers a set is VERIFIED only
when its manifest also carries a valid signature: the checks show that the
files agree, the signature says who vouches for them. See talvane(1).)";

// An empty string stands for an option not given in batch, max_file_bytes and html, and
// run_inspect and inspect_one branch on that.
struct InspectOptions {
  EvidencePaths paths;
  std::string batch;
  unsigned jobs = 1;
  bool json = false;
  bool strict = false;
  std::string max_file_bytes;  // decimal digits, checked; empty for no limit

  // Builds a fresh value on each call, so inspect_one can attach its profile to its own copy
  // without touching the shared options.
  [[nodiscard]] VerifyOptions verify_options() const {
    VerifyOptions options;
    // The text passed decimal_number_check during parsing, so the conversion yields a number. "0"
    // is not empty and sets a limit of zero bytes; only the empty text leaves the limit unset.
    if (!max_file_bytes.empty()) options.files.max_bytes = decimal_number(max_file_bytes);
    return options;
  }
  SignatureFlags signature;
  std::string html;  // the page to write, for one set
};

// Chooses the writer once per run, so every set gets the same format. In a batch it is called on
// several worker threads; the text writer therefore captures only a bool, by value, and shares
// nothing that changes.
[[nodiscard]] report::OutcomeWriter outcome_format(bool json) {
  if (json) return report::outcome_json;
  // Colour only for a person at a terminal who has not asked for none (NO_COLOR, any value).
  const bool colour = isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
  return [colour](const report::SetOutcome& outcome) { return report::outcome_text(outcome, colour); };
}

// The files the run on one set reads, each named by what it is to the run.
[[nodiscard]] std::vector<ReadPath> files_read(const InspectOptions& options) {
  std::vector<ReadPath> reads = {
      {"the manifest", options.paths.manifest}, {"the log", options.paths.log}, {"the asset", options.paths.asset}};
  // The signature files count as inputs only when signatures are checked. Without an explicit
  // signature path, the one derived from the manifest's path is listed, so a page cannot land on
  // that file unnoticed either.
  if (!options.signature.allowed_signers.empty()) {
    reads.push_back({"the allowed signers file", options.signature.allowed_signers});
    reads.push_back({"the signature", options.signature.signature.empty() ? signature_path_for(options.paths.manifest)
                                                                          : options.signature.signature});
  }
  return reads;
}

// A page may not replace a file the run reads: the asset just verified, the
// log or the trust list would be lost, or the next run would read the page.
[[nodiscard]] std::optional<std::string> page_replaces_an_input(const InspectOptions& options) {
  // A file added to the run's inputs must also be added to files_read, or this check will not see
  // it.
  const std::optional<ReadPath> read = read_by_the_run(options.html, files_read(options));
  if (!read) return std::nullopt;
  return "--html '" + display_text(options.html) + "' is " + std::string(read->role) + " '" +
         display_text(read->path) + "' this run reads; writing the page would replace it";
}

[[nodiscard]] int inspect_one(const InspectOptions& options,
                              const std::optional<report::SignatureRequest>& signature) {
  // The profile is gathered only for a page: without one the pass does no profile work.
  WorkProfile profile;
  VerifyOptions verify = options.verify_options();
  // The pointer refers to the local above, which outlives both the inspection that fills it and
  // the html_page call that reads it.
  if (!options.html.empty()) verify.profile = &profile;
  const report::SetOutcome outcome =
      report::inspect_set(options.paths, 0, verify, options.strict, signature ? &*signature : nullptr);
  // The result goes out before the page is attempted. If standard output fails, the run ends with
  // status 2 and no page is written.
  if (const std::optional<IoFailure> failure = write_all(STDOUT_FILENO, outcome_format(options.json)(outcome))) {
    (void)write_all(STDERR_FILENO,
                    "talvane inspect: cannot write the result: " + io_failure_plain_text(*failure) + '\n');
    return kUsageStatus;
  }
  if (!options.html.empty()) {
    // The verdict is already on standard output here, so a page that cannot be written changes
    // only the exit status: even a verified set then ends with 2.
    if (std::optional<std::string> failure = write_page_file(options.html, report::html_page(outcome, profile))) {
      (void)write_all(STDERR_FILENO, "talvane inspect: " + *failure + '\n');
      return kUsageStatus;
    }
  }
  // Failed and Unreadable share status 1; only the printed result tells them apart.
  return report::verdict_of(outcome) == report::Verdict::Verified ? kSuccessStatus : kFailedStatus;
}

[[nodiscard]] int run_inspect(const InspectOptions& options) {
  prepare_standard_streams();
  // This comes before the allowed signers or the evidence are read, so a refused page costs no
  // work and leaves the inputs as they were.
  if (!options.html.empty()) {
    if (std::optional<std::string> refused = page_replaces_an_input(options)) {
      (void)write_all(STDERR_FILENO, "talvane inspect: " + *refused + '\n');
      return kUsageStatus;
    }
  }
  // Stays empty when no allowed signers file is named, and the set or batch is then inspected
  // without a signature request.
  std::optional<report::SignatureRequest> signature;
  if (!options.signature.allowed_signers.empty()) {
    // Read once for the whole run; a trust list that cannot be read is the run's error, not each set's.
    Result<report::SignatureRequest, std::string> request = signature_request(options.signature);
    if (!request) {
      (void)write_all(STDERR_FILENO, "talvane inspect: " + request.error() + '\n');
      return kUsageStatus;
    }
    signature = std::move(*request);
  }
  if (options.batch.empty()) return inspect_one(options, signature);
  // The values are matched to BatchOptions by position: file, jobs, format, set options, strict
  // names, signature. Reordering the members of that struct means reordering this list.
  return run_batch({options.batch, options.jobs, outcome_format(options.json), options.verify_options(), options.strict,
                    std::move(signature)});
}

}  // namespace

// The callback keeps a reference to status, so the caller's variable must live until the command
// line has been parsed and the callback has run.
void add_inspect_command(CLI::App& app, int& status) {
  CLI::App* inspect = app.add_subcommand(
      "inspect", "Say why evidence failed, as sentences or JSON Lines; verify many evidence sets in one run.");
  inspect->footer(kFooter);
  // CLI11 stores references to these fields and writes to them while parsing, after this function
  // has returned. The callback's copy of the shared pointer keeps them alive until then.
  auto options = std::make_shared<InspectOptions>();
  // Set before the option is registered, so it remains when --jobs is absent. The 1 to 4096 range
  // below tests only a value given on the command line.
  options->jobs = usable_processors();

  CLI::Option* manifest =
      inspect->add_option("--manifest", options->paths.manifest, "The provenance manifest (JSON)")->type_name("M");
  CLI::Option* log = inspect->add_option("--log", options->paths.log, "The action log (JSON lines)")->type_name("L");
  CLI::Option* asset =
      inspect->add_option("--asset", options->paths.asset, "The asset the evidence is for")->type_name("A");
  // Excluding each of the three paths means a command line names one set or a batch, not a
  // mixture. The callback still has to catch the case where neither is complete.
  CLI::Option* batch =
      inspect
          ->add_option("--batch", options->batch,
                       "Many sets: one per line, three paths separated by tabs; - reads standard input")
          ->type_name("FILE")
          ->excludes(manifest)
          ->excludes(log)
          ->excludes(asset);
  inspect->add_option("--jobs", options->jobs, "Sets inspected at once (default: the CPUs this process may use)")
      ->type_name("N")
      ->check(CLI::Range(1U, 4096U))
      ->needs(batch);
  inspect->add_flag("--json", options->json, "One JSON object per set (JSON Lines) instead of text");
  inspect->add_flag("--strict", options->strict,
                    "Fail evidence that gives a member name twice in one object (the last one is verified; "
                    "other readers may keep the first)");
  inspect->add_option("--max-file-bytes", options->max_file_bytes,
                      "A manifest, log or asset larger than N bytes makes its set unreadable before it is read "
                      "(default: no limit)")
      ->check(decimal_number_check("a number of bytes", "N"));
  add_signature_options(*inspect, options->signature, batch);
  CLI::Option* html =
      inspect->add_option("--html", options->html, "Also write the set's page, one self-contained HTML file")
          ->type_name("PAGE")
          ->excludes(batch);

  inspect->callback([options, html, &status] {
    const EvidencePaths& paths = options->paths;
    // An empty html string otherwise means that no page was asked for. The option's count tells an
    // explicit empty name apart, which would else run without writing a page or saying so.
    if (html->count() != 0 && options->html.empty()) throw CLI::ValidationError("--html", "the page's name is empty");
    // A partly named set is refused too: --manifest and --log without --asset end here. An empty
    // --batch value counts as no batch and needs all three paths.
    if (options->batch.empty() && (paths.manifest.empty() || paths.log.empty() || paths.asset.empty())) {
      throw CLI::ValidationError("name one set with --manifest, --log and --asset, or many with --batch FILE");
    }
    status = run_inspect(*options);
  });
}

}  // namespace talvane::cli
