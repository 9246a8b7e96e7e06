/*
 * Writes a set's outcome as JSON, either as a full line with the paths or as the findings alone.
 * Both public functions open an object in a writer of their own and call write_findings, so the
 * verdict and what follows it have the same form in both. write_findings chooses between a
 * verification, a load failure and an unusable batch line, then adds the signature if there is
 * one. The helpers append to the object that is open when they are called, so their order is the
 * order of the members.
 */
#include "report/outcome_json.hpp"

#include <string_view>
#include <utility>

#include "checks/check_table.hpp"
#include "json/json_line_writer.hpp"
#include "report/verdict_words.hpp"

namespace talvane::report {
namespace {

using detail::JsonLineWriter;

void write_error(JsonLineWriter& json, std::string_view stage, std::string_view message) {
  // Load failures and unusable batch lines share this shape, so a reader can tell them apart by
  // the stage.
  json.key("error");
  json.begin_object();
  json.text_member("stage", stage);
  json.text_member("message", message);
  json.end_object();
}

// The members of a check's object after "passed": what was compared, or where the chain broke.
void write_check_findings(JsonLineWriter& json, const CheckRow& row, const CheckInputs& in) {
  switch (row.explanation) {
    case Explanation::DeclaredText:
    case Explanation::ChainHead:
      json.text_member("declared", row.declared(in));
      json.text_member("computed", row.computed(in));
      return;
    case Explanation::ChainBreak:
      // An intact chain adds nothing, so its check holds only "passed", and the presence of
      // "break" itself marks a broken chain.
      if (!in.log.chain_intact) {
        json.key("break");
        json.begin_object();
        json.number_member("entry", in.log.break_entry);
        // Written even when it is zero, whereas the HTML page leaves a zero line out.
        json.number_member("line", in.log.break_line);
        json.text_member("id", in.log.break_id);
        json.text_member("recorded", in.log.break_recorded);
        json.text_member("computed", in.log.last_link);
        json.end_object();
      }
      return;
    case Explanation::AiFlag:
      json.key("declared");
      // The member's own value, as canonical JSON text; null when the manifest has none.
      if (in.claims.ai_in_creation_path.empty()) {
        json.null();
      } else {
        // The claim is already JSON text, so it goes in without quoting: false stays a boolean,
        // where text_member would make it a string. It must be exactly one JSON value, or the
        // whole line would be malformed.
        json.raw(in.claims.ai_in_creation_path);
      }
      return;
    case Explanation::EntryCount:
      json.number_member("declared", in.claims.total_actions);
      json.number_member("entries", in.log.entry_count);
      return;
  }
}

void write_checks(JsonLineWriter& json, const Verification& verification) {
  const CheckInputs inputs{verification.claims, verification.log, verification.asset_hash};
  json.key("checks");
  json.begin_object();
  for (const CheckRow& row : kCheckTable) {
    // The names and their order come from the check table, so renaming or moving a row there
    // changes this output for its readers.
    json.key(row.name);
    json.begin_object();
    json.boolean_member("passed", verification.checks.*row.result);
    write_check_findings(json, row, inputs);
    json.end_object();
  }
  json.end_object();
}

void write_summary(JsonLineWriter& json, const ManifestClaims& claims) {
  json.key("summary");
  json.begin_object();
  // This is the total the manifest declares. The number counted in the log is the separate
  // "entries" member of the findings, and the two differ when the entry count check fails.
  json.number_member("actions", claims.total_actions);
  json.key("stations");
  json.begin_array();
  // All stations are written, without the limits on number and length that the HTML page applies.
  for (const std::string& station : claims.stations) json.string(station);
  json.end_array();
  json.number_member("duration_seconds", claims.duration_seconds);
  json.key("tool");
  json.begin_object();
  json.text_member("name", claims.tool_name);
  json.text_member("version", claims.tool_version);
  json.end_object();
  json.end_object();
}

// Present only when the evidence gives a member name twice.
void write_duplicate_names(JsonLineWriter& json, const Verification& verification) {
  if (!gives_names_twice(verification)) return;
  json.key("duplicate_names");
  json.begin_object();
  json.key("manifest");
  json.begin_array();
  for (const std::string& path : verification.manifest_duplicate_names) json.string(path);
  json.end_array();
  // The full count, which may exceed the number of lines listed next: 5 here with three lines
  // listed means two more are not named.
  json.number_member("log_lines", verification.log.duplicate_names.count);
  json.key("first_log_lines");
  json.begin_array();
  for (const std::uint64_t line : verification.log.duplicate_names.first) json.number(line);
  json.end_array();
  json.end_object();
}

// {"status", "namespace", "key": {"type", "fingerprint"} when the signature
// could be read, "principals" when valid, "message" otherwise}.
void write_signature(JsonLineWriter& json, const SetSignature& signature) {
  const SignatureCheck& check = signature.check;
  json.key("signature");
  json.begin_object();
  json.text_member("status", status_name(check.status));
  json.text_member("namespace", signature.namespace_name);
  if (!check.fingerprint.empty()) {
    json.key("key");
    json.begin_object();
    json.text_member("type", check.key_type);
    json.text_member("fingerprint", check.fingerprint);
    json.end_object();
  }
  // Exactly one of the two members is written, so "principals" appears only beside a valid status.
  if (check.status == SignatureStatus::Valid) {
    json.key("principals");
    json.begin_array();
    for (const std::string& principal : check.principals) json.string(principal);
    json.end_array();
  } else {
    json.text_member("message", check.reason);
  }
  json.end_object();
}

// Everything after the paths and the batch line: the verdict and what decided it.
void write_findings(JsonLineWriter& json, const SetOutcome& outcome) {
  json.text_member("verdict", verdict_words(verdict_of(outcome)).name);

  if (const auto* verification = std::get_if<Verification>(&outcome.found)) {
    json.number_member("entries", verification->log.entry_count);
    write_checks(json, *verification);
    write_summary(json, verification->claims);
    write_duplicate_names(json, *verification);
  } else if (const auto* failure = std::get_if<LoadFailure>(&outcome.found)) {
    write_error(json, stage_name(failure->stage), failure_message(*failure));
  } else {
    write_error(
        json, "batch_line",
        "batch line " + std::to_string(outcome.batch_line) + ": " + std::get<UnusableLine>(outcome.found).message);
  }
  // Comes after all three branches, so a signature result is reported even when the evidence
  // itself could not be read.
  if (outcome.signature) write_signature(json, *outcome.signature);
}

}  // namespace

std::string outcome_json(const SetOutcome& outcome) {
  JsonLineWriter json;
  json.begin_object();
  json.text_member("manifest", outcome.paths.manifest);
  json.text_member("log", outcome.paths.log);
  json.text_member("asset", outcome.paths.asset);
  // Zero means the set did not come from a batch, and the member is then left out.
  if (outcome.batch_line != 0) {
    json.number_member("line", outcome.batch_line);
  }
  write_findings(json, outcome);
  json.end_object();
  // Added once the object is closed, so that outputs written one after another form one line per
  // set. outcome_findings_json adds no line feed.
  json.text().push_back('\n');
  return std::move(json.text());
}

std::string outcome_findings_json(const SetOutcome& outcome) {
  JsonLineWriter json;
  json.begin_object();
  write_findings(json, outcome);
  json.end_object();
  return std::move(json.text());
}

}  // namespace talvane::report
