/*
 * Writes one inspected set as a single line of JSON. json_line writes the paths and verdict for
 * every outcome, then either the checks and summary of a completed verification or an error object
 * with a stage and a message. The helpers share one JsonLineWriter, which tracks where commas
 * belong, so they must run in output order and close each object they open.
 */
#include "bin/talvane/inspect_json.hpp"

#include <string_view>
#include <utility>

#include "bin/talvane/inspect_json_writer.hpp"

namespace talvane::cli {
namespace {

// The switch has no default; the empty name after it is reached only by a value outside the three
// enumerators.
[[nodiscard]] std::string_view verdict_name(Verdict verdict) noexcept {
  switch (verdict) {
    case Verdict::Verified: return "verified";
    case Verdict::Failed: return "failed";
    case Verdict::Unreadable: return "unreadable";
  }
  return {};
}

// Load failures and unusable batch lines share this shape, so a reader handles one kind of error
// object.
void write_error(JsonLineWriter& json, std::string_view stage, std::string_view message) {
  json.key("error");
  json.begin_object();
  json.text_member("stage", stage);
  json.text_member("message", message);
  json.end_object();
}

// {"passed": ..., "declared": "...", "computed": "..."}: a check that compares two digest texts.
void write_text_check(JsonLineWriter& json, std::string_view name, bool passed, std::string_view declared,
                      std::string_view computed) {
  json.key(name);
  json.begin_object();
  json.boolean_member("passed", passed);
  json.text_member("declared", declared);
  json.text_member("computed", computed);
  json.end_object();
}

void write_chain_intact(JsonLineWriter& json, const Verification& verification) {
  const LogFindings& log = verification.log;
  json.key("chain_intact");
  json.begin_object();
  json.boolean_member("passed", verification.checks.chain_intact);
  // The break object appears only when the log's chain is broken; a reader must expect it to be
  // absent.
  if (!log.chain_intact) {
    json.key("break");
    json.begin_object();
    // The entry is an index counted from zero, where the text output adds one: break_entry 4 is 4
    // here and "entry number 5" there. A line of 0 means that no line number is known.
    json.number_member("entry", log.break_entry);
    json.number_member("line", log.break_line);
    json.text_member("id", log.break_id);
    json.text_member("recorded", log.break_recorded);
    // last_link is the link computed at the break. It is also the computed value of
    // chain_head_match, so after a break both members show the same digest.
    json.text_member("computed", log.last_link);
    json.end_object();
  }
  json.end_object();
}

void write_checks(JsonLineWriter& json, const Verification& verification) {
  const ManifestClaims& claims = verification.claims;
  const CheckResults& checks = verification.checks;
  json.key("checks");
  json.begin_object();
  write_text_check(json, "log_hash_match", checks.log_hash_match, claims.action_log_hash, verification.log.log_hash);
  write_chain_intact(json, verification);
  write_text_check(json, "chain_head_match", checks.chain_head_match, claims.chain_head, verification.log.last_link);
  write_text_check(json, "asset_hash_match", checks.asset_hash_match, claims.asset_hash, verification.asset_hash);

  json.key("no_ai");
  json.begin_object();
  json.boolean_member("passed", checks.no_ai);
  json.key("declared");
  // The member's own value, as canonical JSON text; null when the manifest has none.
  if (claims.ai_in_creation_path.empty()) {
    json.null();
  } else {
    // Copied without quoting or escaping, so the declared type survives: a manifest's string
    // "false" keeps its quotes and stays distinct from the boolean.
    json.raw(claims.ai_in_creation_path);
  }
  json.end_object();

  json.key("action_count_match");
  json.begin_object();
  json.boolean_member("passed", checks.action_count_match);
  json.number_member("declared", claims.total_actions);
  json.number_member("entries", verification.log.entry_count);
  json.end_object();
  json.end_object();
}

// These values are the manifest's own claims, written whether or not the checks passed. The
// actions number here can therefore differ from the entries counted in the log.
void write_summary(JsonLineWriter& json, const ManifestClaims& claims) {
  json.key("summary");
  json.begin_object();
  json.number_member("actions", claims.total_actions);
  json.key("stations");
  json.begin_array();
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

}  // namespace

std::string json_line(const SetOutcome& outcome) {
  JsonLineWriter json;
  json.begin_object();
  json.text_member("manifest", outcome.paths.manifest);
  json.text_member("log", outcome.paths.log);
  json.text_member("asset", outcome.paths.asset);
  // Line numbers start at 1, so 0 means the set did not come from a batch and the member is left
  // out.
  if (outcome.batch_line != 0) {
    json.number_member("line", outcome.batch_line);
  }
  json.text_member("verdict", verdict_name(verdict_of(outcome)));

  if (const auto* verification = std::get_if<Verification>(&outcome.found)) {
    json.number_member("entries", verification->log.entry_count);
    write_checks(json, *verification);
    write_summary(json, verification->claims);
  } else if (const auto* failure = std::get_if<LoadFailure>(&outcome.found)) {
    write_error(json, stage_name(failure->stage), failure_message(*failure));
  } else {
    write_error(
        json, "batch_line",
        "batch line " + std::to_string(outcome.batch_line) + ": " + std::get<UnusableLine>(outcome.found).message);
  }
  json.end_object();
  // The newline goes in after the outermost object is closed, which makes each result one complete
  // JSON Lines record.
  json.text().push_back('\n');
  return std::move(json.text());
}

}  // namespace talvane::cli
