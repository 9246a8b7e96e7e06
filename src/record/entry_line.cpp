// An action becomes an entry line in three steps: its members, with the
// defaults filled in and a placeholder where the link goes, are written as
// canonical text; that exact text is read back and the link computed from the
// value read; the link replaces the placeholder (same length, nothing else
// moves). Before the line is written, it is read back once more and must carry
// its own link (EntryLineChecker): a mistake anywhere here becomes a refused
// entry instead of evidence that does not verify.
//
// Computing the link from the action as parsed would be wrong: a double's
// canonical text does not always read back as the same double, so a link over
// values in memory can differ from the one the verifier computes from the line.
#include "record/entry_line.hpp"

#include <array>
#include <cstdio>

#include "record/record_error.hpp"
#include "talvane/checks.hpp"
#include "talvane/evidence.hpp"

namespace talvane {
namespace detail {
namespace {

// Stands where the link goes until it is known: a text of a link's length.
constexpr std::string_view kLinkPlaceholder = "0000000000000000000000000000000000000000000000000000000000000000";

[[nodiscard]] RecordError invalid(std::string message) {
  return RecordError{RecordErrorKind::InvalidAction, std::move(message)};
}

[[nodiscard]] std::optional<RecordError> require_text(const JsonValue& action, std::string_view name, bool required) {
  const JsonValue* member = action.find(name);
  if (member == nullptr) {
    if (!required) return std::nullopt;
    return invalid("the action has no `" + std::string(name) + "` (a text is required)");
  }
  if (!member->is_string()) return invalid("the action's `" + std::string(name) + "` is not a text");
  return std::nullopt;
}

void append_key(std::string_view key, std::string& out) {
  append_canonical_text(JsonValue::borrowed_string(key), out);
  out.push_back(':');
}

[[nodiscard]] std::string default_id(std::uint64_t index) {
  std::array<char, 32> digits{};
  const int length = std::snprintf(digits.data(), digits.size(), "act-%08llu", static_cast<unsigned long long>(index));
  return std::string(digits.data(), static_cast<std::size_t>(length));
}

}  // namespace

RecordError not_carrying_its_link(std::string_view id) {
  return RecordError{RecordErrorKind::NotVerified, "internal error: the entry line made for id " + shown(id) +
                                                       " does not carry its own link; it was not written"};
}

std::optional<RecordError> EntryLineBuilder::check_action(const JsonValue& action) {
  if (!action.is_object()) return invalid("an action must be a JSON object");
  if (auto refused = require_text(action, "station", true)) return refused;
  if (auto refused = require_text(action, "action_type", true)) return refused;
  if (auto refused = require_text(action, "id", false)) return refused;
  if (auto refused = require_text(action, "timestamp", false)) return refused;
  if (action.find("hash") != nullptr) return invalid("an action cannot carry a `hash`: the recorder writes the link");
  return std::nullopt;
}

Result<RecordedEntry, RecordError> EntryLineBuilder::finish(std::string_view previous_link, const JsonValue& action,
                                                            std::uint64_t index, std::string_view timestamp,
                                                            std::string& text) {
  // The members the recorder adds, in key order, each written before the first
  // action member whose key sorts after it. The action has none of them but
  // may lack id, params and timestamp.
  const std::string id = action.find("id") == nullptr ? default_id(index) : std::string();
  struct Added {
    std::string_view key;
    bool present;
  };
  const std::array<Added, 4> added{{
      {"hash", true},
      {"id", action.find("id") == nullptr},
      {"params", action.find("params") == nullptr},
      {"timestamp", action.find("timestamp") == nullptr},
  }};

  const std::size_t start = text.size();
  std::size_t placeholder_at = 0;
  std::size_t next_added = 0;
  bool first = true;
  auto separate = [&] {
    if (!first) text.push_back(',');
    first = false;
  };
  auto write_added_before = [&](std::string_view key, bool all) {
    for (; next_added < added.size() && (all || added[next_added].key < key); ++next_added) {
      const Added& member = added[next_added];
      if (!member.present) continue;
      separate();
      append_key(member.key, text);
      if (member.key == "hash") {
        text.push_back('"');
        placeholder_at = text.size();
        text.append(kLinkPlaceholder);
        text.push_back('"');
      } else if (member.key == "id") {
        append_canonical_text(JsonValue::borrowed_string(id), text);
      } else if (member.key == "params") {
        text.append("{}");
      } else {
        append_canonical_text(JsonValue::borrowed_string(timestamp), text);
      }
    }
  };

  text.push_back('{');
  for (const JsonMember& member : action.members()) {
    write_added_before(member.key, false);
    separate();
    append_key(member.key, text);
    append_canonical_text(member.value, text);
  }
  write_added_before({}, true);
  text.push_back('}');

  // The link of the entry as the verifier will read it.
  Result<const JsonValue*, JsonError> written = reader_.read(std::string_view(text).substr(start));
  if (!written) {
    text.resize(start);
    return invalid("the action's canonical text does not read back as JSON (" + error_description(written.error()) +
                   "); it would not verify");
  }
  RecordedEntry entry{std::string(text_or_empty(member_of(**written, "id"))), chain_link(previous_link, **written)};
  text.replace(placeholder_at, kLinkPlaceholder.size(), entry.link);
  text.push_back('\n');
  return entry;
}

bool EntryLineChecker::carries_its_link(std::string_view previous_link, std::string_view line, std::string_view link) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  Result<const JsonValue*, JsonError> read = reader_.read(line);
  return read && text_or_empty(member_of(**read, "hash")) == link && chain_link(previous_link, **read) == link;
}

}  // namespace detail

Result<EntryLine, RecordError> make_entry_line(std::string_view previous_link, const JsonValue& action,
                                               std::uint64_t index, std::string_view now) {
  EntryLine line;
  detail::EntryLineBuilder builder;
  Result<RecordedEntry, RecordError> entry = builder.build(previous_link, action, index, [now] { return now; }, line.text);
  if (!entry) return std::move(entry.error());
  line.id = std::move(entry->id);
  line.link = std::move(entry->link);
  if (!detail::EntryLineChecker().carries_its_link(previous_link, line.text, line.link)) {
    return detail::not_carrying_its_link(line.id);
  }
  return line;
}

}  // namespace talvane
