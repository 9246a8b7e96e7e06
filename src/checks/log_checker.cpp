#include "checks/log_checker.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "checks/entry_forms.hpp"
#include "talvane/checks.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"

namespace talvane {

namespace {

// Canonical texts are handed to the log digest in pieces of about this size.
constexpr std::size_t kHandOverSize = std::size_t{256} << 10;

// The plain definition of what a chain link covers; the checks build the same
// text from the texts they find (detail::ChainTexts), with the params text
// taken from the entry's canonical text, and tests hold the two to the same
// links. An absent params member reads as null and so contributes "null".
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

namespace detail {

LogChecker::LogChecker(std::string_view chain_root) : checker_(chain_root), order_(chain_root) {
  checker_.start(gathered_, {}, FirstLink::CarriesOn);
}

void LogChecker::add_entry(const JsonValue& entry, std::uint64_t line_number) {
  ValueEntry value(entry);
  (void)checker_.add(value, line_number);  // a value is always written
  if (gathered_.written.size() < kHandOverSize) return;
  hand_over();
  checker_.start(gathered_, {}, FirstLink::CarriesOn);
}

void LogChecker::hand_over() {
  checker_.finish_block();
  order_.take(gathered_, {}, 0);
}

LogFindings LogChecker::finish() {
  hand_over();
  return order_.finish();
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
