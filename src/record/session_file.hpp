// The session file beside a log: the chain root the log's first entry follows,
// and where the last clean close of a recorder left the log.
//
// The checkpoint only spares counting the whole log for default ids: the next
// recorder counts the entries after it. It is written by replacing the file
// atomically, so the chain root is never at risk; a checkpoint that no longer
// fits the log is ignored. A seal marks the session sealed, and reopening it
// for more actions clears the mark before the first of them is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "talvane/record.hpp"
#include "talvane/result.hpp"

namespace talvane::detail {

/// Where a recorder's clean close left the log.
struct SessionCheckpoint {
  std::uint64_t entries = 0;    ///< the number of entries (lines) then
  std::uint64_t log_bytes = 0;  ///< the log's size then, just after a line feed
};

struct Session {
  std::string chain_root;
  SessionCheckpoint checkpoint;  ///< zero before the first clean close
  /// A seal declared the log as it stands: the next action changes what the
  /// manifest declares, so it is added only to a session reopened explicitly.
  bool sealed = false;
};

/// A default entry timestamp: the current UTC time as YYYY-MM-DDTHH:MM:SS.mmmZ.
[[nodiscard]] std::string utc_timestamp_now();

/// The session file of `log_path`: its chain root (required) and checkpoint.
[[nodiscard]] Result<Session, RecordError> read_session(const std::string& log_path);

/// Replaces the session file of `log_path` with one holding `session`,
/// durably (temporary file, fsync, rename, fsync of the folder).
[[nodiscard]] std::optional<RecordError> write_session(const std::string& log_path, const Session& session);

}  // namespace talvane::detail
