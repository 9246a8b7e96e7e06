// `talvane record start|add|seal`: the command line over talvane/record.hpp.
#include "bin/talvane/record_command.hpp"

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "bin/talvane/decimal_option.hpp"
#include "bin/talvane/exit_status.hpp"
#include "bin/talvane/record_add.hpp"
#include "talvane/display_text.hpp"
#include "talvane/record.hpp"
#include "talvane/signature.hpp"

namespace talvane::cli {
namespace {

void report_failure(const RecordError& error) { std::cerr << "talvane record: " << error.message << '\n'; }

// Registers the subcommand only; the work happens in the callback, which CLI11 runs while main's
// parse call is under way. Failures are passed back through status, so that variable must outlive
// the parse.
void add_start_command(CLI::App& record, int& status) {
  CLI::App* start = record.add_subcommand("start", "Create an empty log and its session file holding the chain root.");
  // CLI11 stores the parsed text through references, after this function has returned. The strings
  // are therefore on the heap, and the callback's copies of the pointers keep them alive.
  auto log = std::make_shared<std::string>();
  auto chain_root = std::make_shared<std::string>();
  start->add_option("--log", *log, "The new action log (refused when it exists); LOG.session is created beside it")
      ->required();
  start->add_option("--chain-root", *chain_root,
                    "The chain root, 64 lower-case hexadecimal digits (default: drawn from the system's random source)")
      ->check(CLI::Validator(
          [](const std::string& text) {
            // An empty result tells CLI11 that the text is accepted; any other result is the error
            // shown. The check belongs to parsing, so a refused root ends the run with
            // kUsageStatus before start_session is called.
            return is_digest_text(text) ? std::string() : "must be 64 lower-case hexadecimal digits";
          },
          "HEX64"));
  start->footer(
      "Example:\n"
      "  talvane record start --log actions.jsonl\n"
      "  # creates actions.jsonl (empty) and actions.jsonl.session");
  start->callback([&status, log, chain_root] {
    // An empty string stands for an option that was not given and becomes nullopt. Otherwise the
    // view points into *chain_root, which the callback's shared pointer keeps alive during the
    // call.
    Result<std::string, RecordError> started =
        start_session(*log, chain_root->empty() ? std::nullopt : std::optional<std::string_view>(*chain_root));
    if (!started) {
      report_failure(started.error());
      status = kFailedStatus;
      return;
    }
    status = kSuccessStatus;
  });
}

// Options that map directly to a field are parsed straight into the shared SealRequest. The AI
// answer, the duration and the signing choice are held apart and put into the request by the
// callback, just before seal_session reads it.
void add_seal_command(CLI::App& record, int& status) {
  CLI::App* seal = record.add_subcommand("seal", "Check the whole log and write the manifest that declares it.");
  auto request = std::make_shared<SealRequest>();
  // Kept as text rather than a bool, so that the option takes a spelled-out value and leaving it
  // out is an error instead of a silent false.
  auto ai = std::make_shared<std::string>();
  auto duration = std::make_shared<std::string>();
  seal->add_option("--log", request->log, "The session's action log")->required();
  seal->add_option("--asset", request->asset, "The finished asset the evidence is about")->required();
  seal->add_option("--manifest", request->manifest, "Where the manifest is written")->required();
  seal->add_option("--tool-name", request->tool_name, "The recording application's name")->required();
  seal->add_option("--tool-version", request->tool_version, "The recording application's version")->required();
  seal->add_option("--ai-in-creation-path", *ai, "Whether an AI tool was in the creation path (no default)")
      ->required()
      ->check(CLI::IsMember({"true", "false"}));
  // Read as text so that an empty string can mean "not given"; the check has already vetted the
  // digits by the time the callback converts them.
  seal->add_option("--duration-seconds", *duration,
                   "The declared duration in whole seconds, a decimal number (default: from the first to the last "
                   "entry's timestamp)")
      ->check(decimal_number_check("whole seconds", "SECONDS"));
  seal->add_flag("--force", request->replace_manifest, "Replace an existing manifest (and its signature)");
  auto key = std::make_shared<std::string>();
  auto namespace_name = std::make_shared<std::string>(kEvidenceNamespace);
  // The option's handle is kept for two uses: --namespace depends on it, and the callback asks it
  // whether signing was requested.
  CLI::Option* sign =
      seal->add_option("--sign", *key,
                       "Sign the manifest into MANIFEST.sig with ssh-keygen -Y sign -f KEY (a private key, or a "
                       "public key whose private half an agent holds); checked with KEY.pub before it is put in place");
  // Given without --sign, this option is a parse error, so main returns kUsageStatus and nothing
  // is sealed.
  seal->add_option("--namespace", *namespace_name, "The namespace to sign in (default: talvane-evidence)")
      ->needs(sign);
  seal->footer(
      "Example:\n"
      "  talvane record seal --log actions.jsonl --asset sprite.png --manifest provenance.json \\\n"
      "      --tool-name 'Talvane Studio' --tool-version 2.4.1 --ai-in-creation-path false \\\n"
      "      --sign ~/.ssh/author_key\n"
      "  # writes provenance.json and provenance.json.sig; a failed signing leaves neither new");
  seal->callback([&status, request, ai, duration, sign, key, namespace_name] {
    // IsMember has let through only "true" or "false", so a text other than "true" here is
    // "false".
    request->ai_in_creation_path = *ai == "true";
    // Without the option the field is left untouched, and the duration comes from the log's
    // timestamps as the help text says.
    if (!duration->empty()) request->duration_seconds = decimal_number(*duration);
    // The namespace always holds at least its default, so it cannot show whether signing was
    // wanted; the count of --sign does.
    if (sign->count() != 0) request->sign = SealSigning{*key, *namespace_name};
    Result<Sealed, RecordError> sealed = seal_session(*request);
    if (!sealed) {
      report_failure(sealed.error());
      status = kFailedStatus;
      return;
    }
    // Reported only after a successful seal; when sealing fails, the error above is the one
    // message printed. A count of zero means that no unfinished line was cut off.
    if (sealed->torn_bytes_removed != 0) report_torn_line(request->log, sealed->torn_bytes_removed);
    // These summaries go to standard error, as the failure messages do. Paths pass through
    // display_text before they are shown.
    std::cerr << "talvane record: sealed " << sealed->claims.total_actions << " entries into "
              << display_text(request->manifest) << " (chain head " << sealed->claims.chain_head << ")\n";
    // Set only when the manifest was signed, so an unsigned seal ends with the single line above.
    if (sealed->signature) {
      std::cerr << "talvane record: signed into " << display_text(sealed->signature_path) << " with "
                << sealed->signature->key_type << " key " << sealed->signature->fingerprint << " (namespace "
                << display_text(*namespace_name) << ")\n";
    }
    status = kSuccessStatus;
  });
}

}  // namespace

// Exactly one of the three subcommands must follow: a bare "talvane record" is a parse error,
// which main turns into kUsageStatus. The same status reference is handed to each of them, and the
// callback of the one chosen sets it for main to return.
void add_record_command(CLI::App& app, int& status) {
  CLI::App* record = app.add_subcommand("record", "Record evidence that the verifier accepts.");
  record->require_subcommand(1);
  record->footer(
      "Recording does not make evidence trustworthy by itself: whoever can write the files can\n"
      "record anything. Sign the manifest to tie the evidence to its maker.\n"
      "\n"
      "Example session:\n"
      "  talvane record start --log actions.jsonl\n"
      "  my-app --actions | talvane record add --log actions.jsonl\n"
      "  talvane record seal --log actions.jsonl --asset sprite.png --manifest provenance.json \\\n"
      "      --tool-name 'Talvane Studio' --tool-version 2.4.1 --ai-in-creation-path false\n"
      "  talvane-verify --manifest provenance.json --log actions.jsonl --asset sprite.png");
  add_start_command(*record, status);
  add_add_command(*record, status);
  add_seal_command(*record, status);
}

}  // namespace talvane::cli
