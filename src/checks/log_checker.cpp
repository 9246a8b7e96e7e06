#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "checks/log_checker_access.hpp"
#include "json/canonical_parts.hpp"
#include "json/canonical_rewrite.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"

namespace talvane {

namespace {

std::string_view view_of(const DigestHex& hex) noexcept { return {hex.data(), hex.size()}; }

// The canonical text of an absent params member, which reads as null.
constexpr std::string_view kAbsentParamsText = "null";

// The canonical texts of the log digest are fed to it in batches of about this size.
constexpr std::size_t kLogDigestBatch = std::size_t{64} << 10;

// The plain definition of what a chain link covers; the checker builds the
// same text from the texts it reads (ChainTexts), with the params text taken
// from the entry's canonical text, and tests hold the two to the same links.
// An absent params member reads as null and so contributes "null".
void append_link_text(std::string_view previous_link, const JsonValue& entry, std::string& out) {
  out.append(previous_link);
  out.append(text_or_empty(member_of(entry, "id")));
  out.append(text_or_empty(member_of(entry, "timestamp")));
  out.append(text_or_empty(member_of(entry, "station")));
  out.append(text_or_empty(member_of(entry, "action_type")));
  append_canonical_text(member_of(entry, "params"), out);
}

}  // namespace

std::string link_text(std::string_view previous_link, const JsonValue& entry) {
  std::string text;
  append_link_text(previous_link, entry, text);
  return text;
}

std::string chain_link(std::string_view previous_link, const JsonValue& entry) {
  return digest_text(link_text(previous_link, entry));
}

ActionLogChecker::ActionLogChecker(std::string_view chain_root) : chain_root_(chain_root) {}

void ActionLogChecker::add_entry(const JsonValue& entry) {
  // The log digest covers every entry, before and after a break: the joined
  // text is gathered, each entry after the first led by its line feed.
  if (entry_count_ != 0) canonical_.push_back('\n');
  const std::optional<detail::TextSpan> params =
      detail::append_canonical_text_locating(entry, "params", canonical_);
  ++entry_count_;

  if (chain_intact_) {
    ChainTexts texts;
    texts.id = text_or_empty(member_of(entry, "id"));
    texts.timestamp = text_or_empty(member_of(entry, "timestamp"));
    texts.station = text_or_empty(member_of(entry, "station"));
    texts.action_type = text_or_empty(member_of(entry, "action_type"));
    // The params text lies in the entry's canonical text just written.
    texts.params = params ? std::string_view(canonical_).substr(params->begin, params->end - params->begin)
                          : kAbsentParamsText;
    texts.hash = text_or_empty(member_of(entry, "hash"));
    walk_chain(texts);
  }
  digest_gathered_texts(false);
}

void ActionLogChecker::walk_chain(const ChainTexts& texts) {
  // The chain walk stops at the first entry whose stored link differs; later
  // entries are not examined, and the link computed there stays the last one.
  link_.clear();
  link_.append(started_ ? view_of(current_) : std::string_view(chain_root_));
  link_.append(texts.id);
  link_.append(texts.timestamp);
  link_.append(texts.station);
  link_.append(texts.action_type);
  link_.append(texts.params);
  digest_hex(link_, current_);
  started_ = true;
  if (view_of(current_) != texts.hash) {
    chain_intact_ = false;
    break_id_ = texts.id;
    break_entry_ = entry_count_ - 1;
    break_recorded_ = texts.hash;
  }
}

void ActionLogChecker::digest_gathered_texts(bool all) {
  // Large batches rather than one short update per entry.
  if (all || canonical_.size() >= kLogDigestBatch) {
    log_digest_.update(canonical_);
    canonical_.clear();
  }
}

namespace detail {

bool ActionLogCheckerAccess::add_entry_line(ActionLogChecker& checker, CanonicalRewriter& rewriter,
                                            std::string_view line) {
  std::string& gathered = checker.canonical_;
  const std::size_t mark = gathered.size();
  if (checker.entry_count_ != 0) gathered.push_back('\n');
  if (!rewriter.rewrite_object(line, gathered)) {
    gathered.resize(mark);
    return false;
  }
  ++checker.entry_count_;

  if (checker.chain_intact_) {
    // The members read as text_or_empty and member_of read them: a string's
    // characters (it holds no escapes, so they stand inside its quotation
    // marks), the empty text for any other value, and "null" for absent params.
    ActionLogChecker::ChainTexts texts;
    texts.params = kAbsentParamsText;
    const std::string_view written = gathered;
    for (const RewrittenMember& member : rewriter.members()) {
      const std::string_view value = written.substr(member.value.begin, member.value.end - member.value.begin);
      const std::string_view text = member.is_string ? value.substr(1, value.size() - 2) : std::string_view{};
      // The six keys differ in length, which picks the one to compare with.
      switch (member.key.size()) {
        case 2:
          if (member.key == "id") texts.id = text;
          break;
        case 9:
          if (member.key == "timestamp") texts.timestamp = text;
          break;
        case 7:
          if (member.key == "station") texts.station = text;
          break;
        case 11:
          if (member.key == "action_type") texts.action_type = text;
          break;
        case 6:
          if (member.key == "params") texts.params = value;
          break;
        case 4:
          if (member.key == "hash") texts.hash = text;
          break;
        default:
          break;
      }
    }
    checker.walk_chain(texts);
  }
  checker.digest_gathered_texts(false);
  return true;
}

}  // namespace detail

LogFindings ActionLogChecker::finish() {
  LogFindings findings;
  findings.entry_count = entry_count_;
  digest_gathered_texts(true);
  findings.log_hash = log_digest_.finish_text();
  findings.chain_intact = chain_intact_;
  findings.break_id = std::move(break_id_);
  findings.break_entry = break_entry_;
  findings.break_recorded = std::move(break_recorded_);
  findings.last_link = started_ ? std::string(view_of(current_)) : std::move(chain_root_);
  return findings;
}

}  // namespace talvane
