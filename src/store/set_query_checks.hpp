// The rules every Store implementation applies alike before it reads or
// answers: what a listing's cursor and time must look like, how a cursor is
// written, how the verdict counts are laid out, and how a schema newer than
// this program is refused. Each database's own file uses these, so the
// implementations cannot drift apart on what a caller sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/store.hpp"
#include "talvane/result.hpp"

namespace talvane::store {

/// A listing's query, checked: the seq its cursor names, its time in
/// sortable form (store/sortable_time.hpp) and its page size.
struct CheckedSetQuery {
  std::optional<std::int64_t> after;
  std::optional<std::string> since;
  std::size_t limit = 1;
};

/// The checked form of `query`, or BadQuery naming what is malformed.
[[nodiscard]] Result<CheckedSetQuery, StoreError> check_set_query(const SetQuery& query);

/// The sortable form of the time `set` was received, kept beside it for
/// listings "since" a time; Failed when it is not an RFC 3339 UTC time.
[[nodiscard]] Result<std::string, StoreError> received_order_of(const SetRecord& set);

/// The cursor that continues a listing after the set `seq`.
[[nodiscard]] std::string cursor_after(std::int64_t seq);

/// The verdict counts with every known verdict at zero, in their fixed order.
[[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> empty_verdict_counts();

/// Records `count` sets of `verdict` in `counts` (an unknown verdict is added at the end).
void count_verdict(std::vector<std::pair<std::string, std::uint64_t>>& counts, const std::string& verdict,
                   std::uint64_t count);

/// One step of a database's schema: its number and the SQL that takes the
/// schema from the version before to it.
struct Migration {
  int version;
  const char* sql;
};

/// The refusal of a database whose schema is version `found`, newer than this program knows.
[[nodiscard]] StoreError newer_schema_error(long long found, int known);

/// `failed`, said to have stopped the migration to schema version `version`.
[[nodiscard]] StoreError migration_error(int version, StoreError failed);

}  // namespace talvane::store
