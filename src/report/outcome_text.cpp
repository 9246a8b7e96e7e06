/*
 * Renders one inspected evidence set as lines of text. outcome_text owns the string, and the
 * helpers append to it in reading order: the verdict line, then what the variant in outcome.found
 * calls for, then the signature if it was checked. A verification walks the check table and
 * explains the rows that failed; a load failure or an unusable batch line gives one message.
 * Explanations are built with Sentence, which writes its label when constructed and its line feed
 * when destroyed, so its lifetime is the line.
 */
#include "report/outcome_text.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "checks/check_table.hpp"
#include "report/verdict_words.hpp"
#include "talvane/display_text.hpp"

namespace talvane::report {
namespace {

constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";

void append_verdict_line(const SetOutcome& outcome, bool colour, std::string& out) {
  const Verdict verdict = verdict_of(outcome);
  std::string_view tint;
  // No default: a Verdict added without a case here leaves the tint empty, and its word comes out
  // bold without a colour.
  switch (verdict) {
    case Verdict::Verified: tint = kGreen; break;
    case Verdict::Failed: tint = kRed; break;
    case Verdict::Unreadable: tint = kYellow; break;
  }
  if (colour) out.append(kBold).append(tint);
  const std::string_view word = verdict_words(verdict).word;
  out += word;
  // Pads the words to one width so that what follows lines up between sets. The subtraction is
  // unsigned, so kVerdictWordWidth has to be at least the length of the longest word, or the count
  // wraps to a huge value.
  out.append(kVerdictWordWidth - word.size(), ' ');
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
  // Keeps a reference to the caller's string, which has to outlive the object. Nothing else may
  // append to that string before the destructor runs, or it lands inside this line.
  Sentence(std::string& out, std::string_view label) : out_(out) { out_.append("  ").append(label).append(": "); }
  Sentence(const Sentence&) = delete;
  Sentence& operator=(const Sentence&) = delete;
  ~Sentence() { out_ += '\n'; }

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

[[nodiscard]] std::string_view plural(std::uint64_t count, std::string_view one, std::string_view many) noexcept {
  return count == 1 ? one : many;
}

void append_chain_break(const LogFindings& log, std::string& out) {
  Sentence sentence(out, check_row(CheckId::ChainIntact).name);
  sentence << "the chain breaks at ";
  // A break_line of 0 stands for no line number. The entry index is used then; it counts from 0,
  // so a break_entry of 4 is shown as entry number 5.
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
  if (log.break_recorded.empty()) {
    sentence << ": it records no link";
  } else {
    (sentence << ": it records the link ").value(log.break_recorded);
  }
  (sentence << "; the link computed there is ").value(log.last_link);
}

// Words the same mismatch in three ways, by the state of the log. The empty log is tested first
// because its head has to pass through value(); in the other two cases the head is a computed link
// and goes in with <<.
void append_chain_head(const CheckRow& row, const CheckInputs& in, std::string& out) {
  Sentence sentence(out, row.name);
  sentence.declared(row.declared_noun, row.declared(in));
  if (in.log.entry_count == 0) {
    // With no entries the head is the manifest's own chain root: evidence text.
    (sentence << "; the log has no entries, so the head is the chain root ").value(row.computed(in));
  } else if (!in.log.chain_intact) {
    sentence << "; the chain ends where it breaks, at " << row.computed(in);
  } else {
    sentence << "; the chain's last link is " << row.computed(in);
  }
}

// The sentence that explains why `row`'s check failed.
void append_failure(const CheckRow& row, const CheckInputs& in, std::string& out) {
  switch (row.explanation) {
    // The Sentence is a temporary that lives to the end of the full expression, so the whole chain
    // of << is written before its destructor ends the line.
    case Explanation::DeclaredText:
      // The computed text is a digest text, nothing from the evidence.
      Sentence(out, row.name).declared(row.declared_noun, row.declared(in))
          << "; " << row.computed_by << " " << row.computed(in);
      return;
    case Explanation::ChainBreak: append_chain_break(in.log, out); return;
    case Explanation::ChainHead: append_chain_head(row, in, out); return;
    case Explanation::AiFlag: {
      Sentence sentence(out, row.name);
      // Both wordings are for a failed check: an absent claim does not count as false.
      if (in.claims.ai_in_creation_path.empty()) {
        sentence << "the manifest does not declare tool.ai_in_creation_path; only false passes";
      } else {
        (sentence << "the manifest declares tool.ai_in_creation_path ").value(in.claims.ai_in_creation_path)
            << "; only false passes";
      }
      return;
    }
    case Explanation::EntryCount:
      (Sentence(out, row.name) << "the manifest declares ").number(in.claims.total_actions)
          << plural(in.claims.total_actions, " action", " actions") << "; the log holds "
          << std::to_string(in.log.entry_count) << plural(in.log.entry_count, " entry", " entries");
      return;
  }
}

void append_failed_checks(const Verification& verification, std::string& out) {
  const CheckInputs inputs{verification.claims, verification.log, verification.asset_hash};
  for (const CheckRow& row : kCheckTable) {
    // row.result is a pointer to a member of the checks, so a row added to the table is picked up
    // here without a change, and the sentences come in table order.
    if (!(verification.checks.*row.result)) append_failure(row, inputs, out);
  }
}

// Names given twice: the verification kept the last of each, as every check
// does; a reader that keeps the first reads other evidence than was verified.
void append_duplicate_names(const SetOutcome& outcome, const Verification& verification, std::string& out) {
  // Returns before the Sentence exists, since its constructor already writes the label. Past this
  // point at least one of the two parts below has something to say.
  if (!gives_names_twice(verification)) return;
  Sentence sentence(out, "duplicate_names");
  const std::vector<std::string>& paths = verification.manifest_duplicate_names;
  if (!paths.empty()) {
    sentence << "the manifest gives ";
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (i != 0) sentence << ", ";
      sentence.value(paths[i]);
    }
    sentence << " twice";
  }
  const DuplicateNameLines& lines = verification.log.duplicate_names;
  if (lines.count != 0) {
    if (!paths.empty()) sentence << "; ";
    sentence.number(lines.count) << plural(lines.count, " log line gives", " log lines give")
                                 << " a member name twice (" << plural(lines.first.size(), "line ", "lines ");
    for (std::size_t i = 0; i < lines.first.size(); ++i) {
      if (i != 0) sentence << ", ";
      sentence.number(lines.first[i]);
    }
    sentence << (lines.count > lines.first.size() ? ", ...)" : ")");
  }
  sentence << "; the last of each was verified, a reader that keeps the first reads other evidence";
  if (outcome.strict_names) sentence << " (--strict: the set fails)";
}

// Who vouches for the files, beside whether they agree: the signing key and
// its principals, or why the signature is not accepted.
void append_signature(const SetSignature& signature, std::string& out) {
  const SignatureCheck& check = signature.check;
  Sentence sentence(out, "signature");
  (sentence << status_name(check.status) << ": ").value(check.reason);
  // A valid signature is explained by its principals. For any other status the key is named if
  // there is a fingerprint to show, and otherwise the line ends after the reason.
  if (check.status == SignatureStatus::Valid) {
    sentence << "; the allowed signers list the key for ";
    for (std::size_t i = 0; i < check.principals.size(); ++i) {
      if (i != 0) sentence << ",";
      sentence.value(check.principals[i]);
    }
    sentence << " (the checks show that the three files agree; the signature says who vouches for them)";
  } else if (!check.fingerprint.empty()) {
    (sentence << " (").value(check.key_type) << " key ";
    sentence.value(check.fingerprint) << ")";
  }
}

}  // namespace

std::string outcome_text(const SetOutcome& outcome, bool colour) {
  std::string out;
  append_verdict_line(outcome, colour, out);
  if (const auto* verification = std::get_if<Verification>(&outcome.found)) {
    append_failed_checks(*verification, out);
    append_duplicate_names(outcome, *verification, out);
  } else if (const auto* failure = std::get_if<LoadFailure>(&outcome.found)) {
    out += "  ";
    append_display_text(failure_message(*failure), out);
    out += '\n';
  } else {
    out += "  ";
    append_display_text(std::get<UnusableLine>(outcome.found).message, out);
    out += '\n';
  }
  // Stands outside the branches above, so an unreadable set also gets its signature line, with the
  // reason inspect_set filled in.
  if (outcome.signature) append_signature(*outcome.signature, out);
  return out;
}

}  // namespace talvane::report
