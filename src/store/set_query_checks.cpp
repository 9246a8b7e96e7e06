/*
 * Turns a caller's listing query into checked values and supplies the small answers that go with a
 * listing. check_set_query sends the cursor through cursor_seq and the time through sortable_time,
 * and stops at the first malformed one. cursor_after writes the text that cursor_seq reads back,
 * so the two must change together. No state is kept between calls.
 */
#include "store/set_query_checks.hpp"

#include <charconv>
#include <string_view>
#include <system_error>

#include "store/sortable_time.hpp"

namespace talvane::store {

namespace {

// The seq a cursor names: a positive decimal that fits, nothing otherwise.
[[nodiscard]] std::optional<std::int64_t> cursor_seq(std::string_view cursor) noexcept {
  std::int64_t seq = 0;
  // The largest int64, 9223372036854775807, has 19 digits. Refusing a leading zero also rules out
  // "0" and leaves each seq a single spelling.
  if (cursor.empty() || cursor.size() > 19 || cursor.front() == '0') return std::nullopt;
  // from_chars would accept a leading minus sign, so the characters are checked first.
  for (const char c : cursor) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Nineteen digits can still be too many: 9999999999999999999 gives an error here, not a wrapped
  // number.
  const auto [end, error] = std::from_chars(cursor.data(), cursor.data() + cursor.size(), seq);
  if (error != std::errc() || end != cursor.data() + cursor.size()) return std::nullopt;
  return seq;
}

}  // namespace

Result<CheckedSetQuery, StoreError> check_set_query(const SetQuery& query) {
  CheckedSetQuery checked;
  if (query.after) {
    checked.after = cursor_seq(*query.after);
    if (!checked.after) return StoreError{StoreError::Kind::BadQuery, "the cursor is not one this service gave"};
  }
  if (query.since) {
    checked.since = sortable_time(*query.since);
    if (!checked.since) {
      return StoreError{StoreError::Kind::BadQuery,
                        "since is not an RFC 3339 UTC time such as 2026-12-18T09:30:00Z: " + *query.since};
    }
  }
  // A limit of 0 becomes 1, so a page can hold a set whose seq the next cursor names.
  checked.limit = query.limit == 0 ? 1 : query.limit;
  return checked;
}

Result<std::string, StoreError> received_order_of(const SetRecord& set) {
  std::optional<std::string> order = sortable_time(set.received);
  if (!order) {
    return StoreError{StoreError::Kind::Failed, "the set's time received is not an RFC 3339 UTC time: " + set.received};
  }
  return std::move(*order);
}

std::string cursor_after(std::int64_t seq) { return std::to_string(seq); }

std::vector<std::pair<std::string, std::uint64_t>> empty_verdict_counts() {
  return {{"verified", 0}, {"failed", 0}, {"unreadable", 0}};
}

void count_verdict(std::vector<std::pair<std::string, std::uint64_t>>& counts, const std::string& verdict,
                   std::uint64_t count) {
  // The count replaces the total and is not added to it, so a second call for the same verdict
  // keeps the later count.
  for (auto& [name, total] : counts) {
    if (name == verdict) {
      total = count;
      return;
    }
  }
  counts.emplace_back(verdict, count);
}

StoreError newer_schema_error(long long found, int known) {
  return StoreError{StoreError::Kind::Failed, "the database's schema is version " + std::to_string(found) +
                                                  ", newer than version " + std::to_string(known) +
                                                  ", the newest this program knows: run a newer talvane on it"};
}

StoreError migration_error(int version, StoreError failed) {
  failed.message = "migrating the database to schema version " + std::to_string(version) + ": " + failed.message;
  return failed;
}

}  // namespace talvane::store
