#include <string>
#include <string_view>
#include <utility>

#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"

namespace talvane {

namespace {

std::string_view view_of(const DigestHex& hex) noexcept { return {hex.data(), hex.size()}; }

// The one definition of what a chain link covers, shared by the plain
// functions and the checker's reused buffer so that the two cannot drift.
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
  // text is fed piece by piece, each entry after the first led by its line feed.
  canonical_.clear();
  if (entry_count_ != 0) canonical_.push_back('\n');
  append_canonical_text(entry, canonical_);
  log_digest_.update(canonical_);
  ++entry_count_;

  // The chain walk stops at the first entry whose stored link differs; later
  // entries are not examined, and the link computed there stays the last one.
  if (!chain_intact_) return;
  link_.clear();
  append_link_text(started_ ? view_of(current_) : std::string_view(chain_root_), entry, link_);
  digest_hex(link_, current_);
  started_ = true;
  if (view_of(current_) != text_or_empty(member_of(entry, "hash"))) {
    chain_intact_ = false;
    break_id_ = text_or_empty(member_of(entry, "id"));
  }
}

LogFindings ActionLogChecker::finish() {
  LogFindings findings;
  findings.entry_count = entry_count_;
  findings.log_hash = log_digest_.finish_text();
  findings.chain_intact = chain_intact_;
  findings.break_id = std::move(break_id_);
  findings.last_link = started_ ? std::string(view_of(current_)) : std::move(chain_root_);
  return findings;
}

}  // namespace talvane
