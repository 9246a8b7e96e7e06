/*
 * Formats one inspected set for a person: a verdict line, then the reasons beneath it. A completed
 * verification gets one sentence for each failed check, so a verified set is the verdict line
 * alone; a load failure or an unusable batch line gets its message instead. Sentence builds and
 * ends the lines for checks, and text from evidence or batch files goes through
 * append_display_text before it reaches the output.
 */
#include "bin/talvane/inspect_text.hpp"

#include <string_view>

#include "talvane/display_text.hpp"

namespace talvane::cli {
namespace {

constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";

// The three words are padded to ten characters, so the paths of successive sets start in the same
// column.
void append_verdict_line(const SetOutcome& outcome, bool colour, std::string& out) {
  std::string_view word;
  std::string_view tint;
  switch (verdict_of(outcome)) {
    case Verdict::Verified: word = "VERIFIED  ", tint = kGreen; break;
    case Verdict::Failed: word = "FAILED    ", tint = kRed; break;
    case Verdict::Unreadable: word = "UNREADABLE", tint = kYellow; break;
  }
  // The escape codes surround only the word; the reset comes before the paths, which stay in the
  // terminal's normal colour.
  if (colour) out.append(kBold).append(tint);
  out += word;
  if (colour) out += kReset;
  if (std::holds_alternative<UnusableLine>(outcome.found)) {
    // The line named no set; its number is the only name it has.
    out += "  batch line " + std::to_string(outcome.batch_line) + '\n';
    return;
  }
  for (const std::string* path : {&outcome.paths.manifest, &outcome.paths.log, &outcome.paths.asset}) {
    out += "  ";
    append_display_text(*path, out);
  }
  out += '\n';
}

// One sentence under the verdict line: "  <label>: <what was found>".
class Sentence {
 public:
  // The constructor writes the label and the destructor the newline. A temporary thus ends its
  // line at the end of the statement, while a named Sentence ends it at the end of its scope and
  // must be gone before the next one starts.
  Sentence(std::string& out, std::string_view label) : out_(out) { out_.append("  ").append(label).append(": "); }
  // A copy would add a second newline when destroyed.
  Sentence(const Sentence&) = delete;
  Sentence& operator=(const Sentence&) = delete;
  ~Sentence() { out_ += '\n'; }

  // Appends the text unchanged, so it suits literals and digests computed here; text taken from
  // the evidence belongs in value().
  Sentence& operator<<(std::string_view fixed) {
    out_ += fixed;
    return *this;
  }
  /// A value from the evidence, with its control characters made visible.
  Sentence& value(std::string_view text) {
    append_display_text(text, out_);
    return *this;
  }
  Sentence& number(std::uint64_t value) {
    out_ += std::to_string(value);
    return *this;
  }
  /// "the manifest declares the <what> <value>", or "... declares no <what>" for the empty text.
  Sentence& declared(std::string_view what, std::string_view text) {
    if (text.empty()) return *this << "the manifest declares no " << what;
    return (*this << "the manifest declares the " << what << " ").value(text);
  }

 private:
  std::string& out_;
};

void append_chain_break(const LogFindings& log, std::string& out) {
  Sentence sentence(out, "chain_intact");
  sentence << "the chain breaks at ";
  // A line of 0 means that none is known, and the entry's position is given instead. break_entry
  // counts from zero, so 4 is shown as entry number 5.
  if (log.break_line != 0) {
    (sentence << "line ").number(log.break_line) << " of the log, ";
  } else {
    (sentence << "the log's entry number ").number(log.break_entry + 1) << ", ";
  }
  if (log.break_id.empty()) {
    sentence << "an entry without a text id";
  } else {
    (sentence << "entry ").value(log.break_id);
  }
  // An empty recorded link is stated in words, since printing it would leave a gap in the
  // sentence.
  if (log.break_recorded.empty()) {
    sentence << ": it records no link";
  } else {
    (sentence << ": it records the link ").value(log.break_recorded);
  }
  (sentence << "; the link computed there is ").value(log.last_link);
}

// The checks are tested independently, so one set can produce several sentences, in the fixed
// order used here.
void append_failed_checks(const Verification& verification, std::string& out) {
  const ManifestClaims& claims = verification.claims;
  const LogFindings& log = verification.log;
  const CheckResults& checks = verification.checks;
  if (!checks.log_hash_match) {
    Sentence(out, "log_hash_match").declared("action log digest", claims.action_log_hash)
        << "; the log's entries give " << log.log_hash;  // computed here: a digest text
  }
  if (!checks.chain_intact) append_chain_break(log, out);
  if (!checks.chain_head_match) {
    // Named rather than temporary because the ending depends on the log; it closes its line when
    // this block ends.
    Sentence sentence(out, "chain_head_match");
    sentence.declared("chain head", claims.chain_head);
    // The empty log is tested first because last_link then holds text from the manifest, which
    // needs value(). In the other two cases it is a computed digest and is appended directly.
    if (log.entry_count == 0) {
      // With no entries the head is the manifest's own chain root: evidence text.
      (sentence << "; the log has no entries, so the head is the chain root ").value(log.last_link);
    } else if (!log.chain_intact) {
      sentence << "; the chain ends where it breaks, at " << log.last_link;
    } else {
      sentence << "; the chain's last link is " << log.last_link;
    }
  }
  if (!checks.asset_hash_match) {
    Sentence(out, "asset_hash_match").declared("asset digest", claims.asset_hash)
        << "; the asset's bytes give " << verification.asset_hash;
  }
  if (!checks.no_ai) {
    Sentence sentence(out, "no_ai");
    // An empty text means the manifest has no such member, which fails the check just as a value
    // other than false does.
    if (claims.ai_in_creation_path.empty()) {
      sentence << "the manifest does not declare tool.ai_in_creation_path; only false passes";
    } else {
      (sentence << "the manifest declares tool.ai_in_creation_path ").value(claims.ai_in_creation_path)
          << "; only false passes";
    }
  }
  if (!checks.action_count_match) {
    (Sentence(out, "action_count_match") << "the manifest declares ").number(claims.total_actions)
        << " actions; the log holds " << std::to_string(log.entry_count) << " entries";
  }
}

}  // namespace

// The result ends with a newline in every case, so results can be written one after another
// without a separator.
std::string human_text(const SetOutcome& outcome, bool colour) {
  std::string out;
  append_verdict_line(outcome, colour, out);
  if (const auto* verification = std::get_if<Verification>(&outcome.found)) {
    append_failed_checks(*verification, out);
  } else if (const auto* failure = std::get_if<LoadFailure>(&outcome.found)) {
    out += "  ";
    append_display_text(failure_message(*failure), out);
    out += '\n';
  } else {
    out += "  ";
    // Only the reason is given here, because the verdict line above already carries the batch line
    // number.
    append_display_text(std::get<UnusableLine>(outcome.found).message, out);
    out += '\n';
  }
  return out;
}

}  // namespace talvane::cli
