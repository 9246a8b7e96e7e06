#include "checks/log_checker.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/canonical_parts.hpp"
#include "json/canonical_rewrite.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"

namespace talvane {

namespace {

using detail::ChainTexts;
using detail::TextSpan;

[[nodiscard]] std::string_view text_at(std::string_view written, TextSpan span) noexcept {
  return written.substr(span.begin, span.end - span.begin);
}

// The canonical text of an absent params member, which reads as null.
constexpr std::string_view kAbsentParamsText = "null";

// The canonical texts of the log digest are fed to it in batches of about this size.
constexpr std::size_t kLogDigestBatch = std::size_t{256} << 10;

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

// An entry read into a value.
class ValueEntry {
 public:
  explicit ValueEntry(const JsonValue& value) : value_(value) {}

  // The params text lies in the entry's canonical text, so its place is noted
  // instead of writing it a second time.
  [[nodiscard]] bool write_canonical(std::string& out) {
    params_ = detail::append_canonical_text_locating(value_, "params", out);
    return true;
  }

  [[nodiscard]] ChainTexts chain_texts(std::string_view written) const {
    ChainTexts texts;
    texts.id = text_or_empty(member_of(value_, "id"));
    texts.timestamp = text_or_empty(member_of(value_, "timestamp"));
    texts.station = text_or_empty(member_of(value_, "station"));
    texts.action_type = text_or_empty(member_of(value_, "action_type"));
    texts.params = params_ ? text_at(written, *params_) : kAbsentParamsText;
    texts.hash = text_or_empty(member_of(value_, "hash"));
    return texts;
  }

 private:
  const JsonValue& value_;
  std::optional<TextSpan> params_;
};

// A member the chain walk reads, and where its text goes. Params gives the
// canonical text of its whole value; the others give a string's characters.
struct ChainMember {
  std::string_view key;
  std::string_view ChainTexts::*text;
  bool whole_value = false;
};

constexpr ChainMember kChainMembers[] = {
    {"id", &ChainTexts::id},
    {"timestamp", &ChainTexts::timestamp},
    {"station", &ChainTexts::station},
    {"action_type", &ChainTexts::action_type},
    {"params", &ChainTexts::params, true},
    {"hash", &ChainTexts::hash},
};

// The chain's keys differ in length, so a key's length picks the one chain
// member it can be: one comparison per member of an entry.
constexpr std::size_t kLongestChainKey = 11;
constexpr std::array<const ChainMember*, kLongestChainKey + 1> kChainMemberOfLength = [] {
  std::array<const ChainMember*, kLongestChainKey + 1> of_length{};
  for (const ChainMember& member : kChainMembers) of_length[member.key.size()] = &member;
  return of_length;
}();
static_assert(
    [] {
      for (const ChainMember& member : kChainMembers) {
        if (kChainMemberOfLength[member.key.size()] != &member) return false;
      }
      return true;
    }(),
    "two chain keys of one length");

[[nodiscard]] const ChainMember* chain_member(std::string_view key) noexcept {
  if (key.size() > kLongestChainKey) return nullptr;
  const ChainMember* member = kChainMemberOfLength[key.size()];
  return member != nullptr && member->key == key ? member : nullptr;
}

// An entry line, written as canonical text by the rewriter while it is read.
class LineEntry {
 public:
  LineEntry(detail::CanonicalRewriter& rewriter, std::string_view line) : rewriter_(rewriter), line_(line) {}

  [[nodiscard]] bool write_canonical(std::string& out) { return rewriter_.rewrite_object(line_, out); }

  // The texts as text_or_empty and member_of read them from a value: a
  // string's characters, escapes decoded, the empty text for any other value,
  // and "null" for absent params.
  [[nodiscard]] ChainTexts chain_texts(std::string_view written) const {
    ChainTexts texts;
    texts.params = kAbsentParamsText;
    for (const detail::RewrittenMember& member : rewriter_.members()) {
      const ChainMember* chain = chain_member(member.key);
      if (chain == nullptr) continue;
      const std::string_view value = text_at(written, member.value);
      if (chain->whole_value) {
        texts.*chain->text = value;
      } else {
        texts.*chain->text = member.characters;
      }
    }
    return texts;
  }

 private:
  detail::CanonicalRewriter& rewriter_;
  std::string_view line_;
};

}  // namespace

std::string link_text(std::string_view previous_link, const JsonValue& entry) {
  std::string text;
  append_link_text(previous_link, entry, text);
  return text;
}

std::string chain_link(std::string_view previous_link, const JsonValue& entry) {
  return digest_text(link_text(previous_link, entry));
}

namespace detail {

LogChecker::LogChecker(std::string_view chain_root, bool own_threads)
    : digest_worker_([this](std::string_view batch) { log_digest_.update(batch); }, own_threads),
      chain_(chain_root, own_threads) {}

void LogChecker::add_entry(const JsonValue& entry, std::uint64_t line_number) {
  ValueEntry value(entry);
  (void)add(value, line_number);  // a value is always written
}

bool LogChecker::add_entry_line(CanonicalRewriter& rewriter, std::string_view line,
                                std::uint64_t line_number) {
  LineEntry text(rewriter, line);
  return add(text, line_number);
}

template <class Entry>
bool LogChecker::add(Entry& entry, std::uint64_t line_number) {
  // The log digest covers every entry, before and after a break: the joined
  // text is gathered, each entry after the first led by its line feed.
  const std::size_t mark = gathered_.size();
  if (entry_count_ != 0) gathered_.push_back('\n');
  if (!entry.write_canonical(gathered_)) {
    gathered_.resize(mark);
    return false;
  }
  ++entry_count_;
  if (!chain_.known_broken()) chain_.add(entry.chain_texts(gathered_), entry_count_ - 1, line_number);
  digest_gathered_texts(false);
  return true;
}

void LogChecker::digest_gathered_texts(bool all) {
  // Large batches rather than one short update per entry.
  if (all || gathered_.size() >= kLogDigestBatch) digest_worker_.take(gathered_);
}

LogFindings LogChecker::finish() {
  LogFindings findings;
  findings.entry_count = entry_count_;
  digest_gathered_texts(true);
  digest_worker_.finish();
  findings.log_hash = log_digest_.finish_text();
  ChainOutcome chain = chain_.finish();
  findings.chain_intact = chain.intact;
  findings.break_id = std::move(chain.break_id);
  findings.break_entry = chain.break_entry;
  findings.break_line = chain.break_line;
  findings.break_recorded = std::move(chain.break_recorded);
  findings.last_link = std::move(chain.last_link);
  return findings;
}

}  // namespace detail

ActionLogChecker::ActionLogChecker(std::string_view chain_root)
    : checker_(std::make_unique<detail::LogChecker>(chain_root)) {}
ActionLogChecker::ActionLogChecker(ActionLogChecker&&) noexcept = default;
ActionLogChecker& ActionLogChecker::operator=(ActionLogChecker&&) noexcept = default;
ActionLogChecker::~ActionLogChecker() = default;

void ActionLogChecker::add_entry(const JsonValue& entry) { checker_->add_entry(entry); }

bool ActionLogChecker::chain_intact() const noexcept { return checker_->chain_intact(); }

LogFindings ActionLogChecker::finish() { return checker_->finish(); }

}  // namespace talvane
