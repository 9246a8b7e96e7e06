#include "record/log_walk.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <unordered_set>

#include "evidence/log_lines.hpp"
#include "io/read_loop.hpp"
#include "record/record_error.hpp"
#include "talvane/display_text.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"
#include "talvane/profile.hpp"
#include "talvane/utf8.hpp"

namespace talvane::detail {
namespace {

class Walk {
 public:
  Walk(const std::string& path, std::string_view chain_root) : path_(path), checker_(chain_root) {}

  // One line as the log's line rule gives it, without its line end.
  [[nodiscard]] std::optional<RecordError> line(std::string_view text) {
    ++line_number_;
    if (!is_valid_utf8(text)) return refuse("is not UTF-8 text");
    if (is_blank_line(text)) return std::nullopt;
    Result<const JsonValue*, JsonError> entry = reader_.read(text);
    if (!entry) return refuse("is not JSON: " + error_description(entry.error()));
    const JsonValue& value = **entry;
    checker_.add_entry(value);
    if (!checker_.chain_intact()) {
      return refuse("records a `hash` that is not the chain link of its entry (id " +
                    shown(text_or_empty(member_of(value, "id"))) + "): the chain breaks there");
    }
    const JsonValue& station = member_of(value, "station");
    if (station.is_string() && seen_stations_.emplace(station.as_string()).second) {
      walked_.stations.emplace_back(station.as_string());
    }
    const std::string_view timestamp = text_or_empty(member_of(value, "timestamp"));
    if (++entries_ == 1) walked_.first_timestamp = timestamp;
    walked_.last_timestamp = timestamp;
    return std::nullopt;
  }

  [[nodiscard]] WalkedLog finish() {
    walked_.findings = checker_.finish();
    return std::move(walked_);
  }

 private:
  [[nodiscard]] RecordError refuse(const std::string& why) const {
    return RecordError{RecordErrorKind::NotVerified, "the log " + shown(path_) + " does not verify: line " +
                                                         std::to_string(line_number_) + " " + why +
                                                         "; refusing to seal"};
  }

  const std::string& path_;
  ActionLogChecker checker_;
  JsonReader reader_;
  std::uint64_t line_number_ = 0;
  std::uint64_t entries_ = 0;
  std::unordered_set<std::string> seen_stations_;
  WalkedLog walked_;
};

// The instant of a timestamp of the recorder's default form, or nullopt: only
// that form gives a seal its duration, and it is read by the one timestamp
// reader, so an impossible date (02-31) gives none rather than rolling over.
[[nodiscard]] std::optional<Instant> default_form_instant(std::string_view text) noexcept {
  // YYYY-MM-DDTHH:MM:SS.mmmZ: 24 characters, digits everywhere but the fixed separators.
  constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() != kForm.size()) return std::nullopt;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return std::nullopt;
  }
  return read_timestamp(text);
}

}  // namespace

Result<WalkedLog, RecordError> walk_log(int fd, const std::string& path, std::string_view chain_root) {
  // Lines are split by the log's own rule (evidence/log_lines.hpp),
  // the one the verifier splits by; only a line that a block boundary cuts is
  // put together here first.
  Walk walk(path, chain_root);
  std::string block(1 << 20, '\0');
  std::string carried;  // the start of a line that a block boundary cut
  std::optional<RecordError> refused;
  const auto take_line = [&](std::string_view line) {
    if (!refused) refused = walk.line(line);
  };
  const int failed = read_blocks_at(fd, 0, block, [&](std::string_view rest) {
    if (!carried.empty()) {
      const std::size_t line_feed = rest.find('\n');
      carried.append(rest.substr(0, line_feed));
      if (line_feed == std::string_view::npos) return true;
      take_line(detail::without_line_end(carried));
      carried.clear();
      rest.remove_prefix(line_feed + 1);
    }
    // The block's whole lines go through the log's own iterator; what follows
    // the last line feed waits for the next block.
    const std::size_t last_feed = rest.rfind('\n');
    if (last_feed != std::string_view::npos) {
      detail::LogLines lines(rest.substr(0, last_feed + 1));
      while (const std::optional<detail::LogLine> line = lines.next()) take_line(line->text);
      rest.remove_prefix(last_feed + 1);
    }
    carried.append(rest);
    return !refused;
  });
  if (failed != 0) return os_error("cannot read the log " + shown(path), failed);
  if (refused) return std::move(*refused);
  if (!carried.empty()) {
    detail::LogLines lines(carried);
    while (const std::optional<detail::LogLine> line = lines.next()) take_line(line->text);
  }
  if (refused) return std::move(*refused);
  return walk.finish();
}

std::uint64_t seconds_between(std::string_view first, std::string_view last) noexcept {
  const std::optional<Instant> from = default_form_instant(first);
  const std::optional<Instant> to = default_form_instant(last);
  if (!from || !to || *to <= *from) return 0;
  // Whole seconds: a second not yet complete does not count.
  const bool partial = to->nanoseconds < from->nanoseconds;
  return static_cast<std::uint64_t>(to->seconds - from->seconds) - (partial ? 1 : 0);
}

}  // namespace talvane::detail
