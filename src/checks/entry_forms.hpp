// The forms an action-log entry reaches the log check in.
//
// The per-entry step (checks/block_checker.hpp) needs two things of an entry:
// its canonical text, for the log digest, and the texts its chain link covers.
// An entry arrives as a value the reader built, or as a line the canonical
// rewriter writes straight into canonical text without a value per member
// (json/canonical_rewrite.hpp); each form writes its canonical text and then
// finds its chain texts in what it wrote. Tests hold the forms to the same findings.
#pragma once

#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/canonical_parts.hpp"
#include "json/canonical_rewrite.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"

namespace talvane::detail {

/// What the chain walk reads of an entry: its four texts, the canonical text
/// of its params and its stored link.
struct ChainTexts {
  std::string_view id, timestamp, station, action_type, params, hash;
};

/// The canonical text of an absent params member, which reads as null.
inline constexpr std::string_view kAbsentParamsText = "null";

[[nodiscard]] inline std::string_view text_at(std::string_view written, TextSpan span) noexcept {
  assert(span.begin <= span.end && span.end <= written.size() && "a member's span lies in the text it was found in");
  return written.substr(span.begin, span.end - span.begin);
}

/// An entry read into a value.
class ValueEntry {
 public:
  explicit ValueEntry(const JsonValue& value) : value_(value) {}

  /// Appends the entry's canonical text to `out`. The params text lies in it,
  /// so its place is noted instead of writing it a second time.
  [[nodiscard]] bool write_canonical(std::string& out) {
    params_ = append_canonical_text_locating(value_, "params", out);
    return true;
  }

  /// The chain texts, once `written` holds what write_canonical wrote.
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

/// A member the chain walk reads, and where its text goes. Params gives the
/// canonical text of its whole value; the others give a string's characters.
struct ChainMember {
  std::string_view key;
  std::string_view ChainTexts::*text;
  bool whole_value = false;
};

inline constexpr ChainMember kChainMembers[] = {
    {"id", &ChainTexts::id},
    {"timestamp", &ChainTexts::timestamp},
    {"station", &ChainTexts::station},
    {"action_type", &ChainTexts::action_type},
    {"params", &ChainTexts::params, true},
    {"hash", &ChainTexts::hash},
};

// The chain's keys differ in length, so a key's length picks the one chain
// member it can be: one comparison per member of an entry.
inline constexpr std::size_t kLongestChainKey = 11;
inline constexpr std::array<const ChainMember*, kLongestChainKey + 1> kChainMemberOfLength = [] {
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

[[nodiscard]] inline const ChainMember* chain_member(std::string_view key) noexcept {
  if (key.size() > kLongestChainKey) return nullptr;
  const ChainMember* member = kChainMemberOfLength[key.size()];
  return member != nullptr && member->key == key ? member : nullptr;
}

/// The chain texts of an object's top-level members, whose value texts lie in
/// `written`, as text_or_empty and member_of read them from a value: a
/// string's characters, escapes decoded, the empty text for any other value,
/// and "null" for absent params.
[[nodiscard]] inline ChainTexts chain_texts_of_members(std::span<const RewrittenMember> members,
                                                       std::string_view written) {
  ChainTexts texts;
  texts.params = kAbsentParamsText;
  for (const RewrittenMember& member : members) {
    const ChainMember* chain = chain_member(member.key);
    if (chain == nullptr) continue;
    texts.*chain->text = chain->whole_value ? text_at(written, member.value) : member.characters;
  }
  return texts;
}

/// An entry line, written as canonical text by the rewriter while it is read.
class LineEntry {
 public:
  LineEntry(CanonicalRewriter& rewriter, std::string_view line) : rewriter_(rewriter), line_(line) {}

  /// Appends the line's canonical text to `out`; false, with `out` as it was,
  /// when the rewriter leaves the line to the reader.
  [[nodiscard]] bool write_canonical(std::string& out) { return rewriter_.rewrite_object(line_, out); }

  [[nodiscard]] ChainTexts chain_texts(std::string_view written) const {
    return chain_texts_of_members(rewriter_.members(), written);
  }

 private:
  CanonicalRewriter& rewriter_;
  std::string_view line_;
};

/// What the per-entry step needs of an entry, whatever form it arrives in:
/// its canonical text appended to a string (false when the form declines the
/// entry, leaving the string as it was), then its chain texts found in what
/// it wrote.
template <class Entry>
concept EntryForm = requires(Entry& entry, std::string& out, std::string_view written) {
  { entry.write_canonical(out) } -> std::same_as<bool>;
  { std::as_const(entry).chain_texts(written) } -> std::same_as<ChainTexts>;
};
static_assert(EntryForm<ValueEntry> && EntryForm<LineEntry>);

}  // namespace talvane::detail
