/*
 * Turns a failed system call or file step into a RecordError whose message is what was attempted,
 * a colon and the reason. Replacement errors pass through write_error, which hands failures with a
 * system code to os_error, where the code decides the kind.
 */
#include "record/record_error.hpp"

#include <cerrno>

#include "io/io_failure_text.hpp"
#include "talvane/display_text.hpp"
#include "talvane/io_failure.hpp"

namespace talvane::detail {

std::string shown(std::string_view text) { return '\'' + display_text(text) + '\''; }

RecordError os_error(std::string_view what, int code) {
  std::string message(what);
  message += ": ";
  message += os_error_text(code);
  // ENOENT and EEXIST get kinds of their own; any other code, such as ENOSPC, becomes Io and is
  // told apart only by its message.
  const RecordErrorKind kind = code == ENOENT ? RecordErrorKind::Missing
                               : code == EEXIST ? RecordErrorKind::Exists
                                                : RecordErrorKind::Io;
  return RecordError{kind, std::move(message)};
}

RecordError write_error(std::string_view what, const IoFailure& failure) {
  if (failure.form() == IoFailure::Form::Os) return os_error(what, failure.code());
  return RecordError{RecordErrorKind::Io, std::string(what) + ": " + io_failure_reason(failure)};
}

RecordError replace_error(std::string_view what, const std::string& path, const ReplaceFailure& failed) {
  // With `what` "manifest" and path m.json this reads: manifest 'm.json'.
  const std::string named = std::string(what) + ' ' + shown(path);
  switch (failed.step) {
    case ReplaceStep::Create: return write_error("cannot create a temporary file beside " + shown(path), failed.failure);
    case ReplaceStep::Write: return write_error("cannot write the " + named, failed.failure);
    case ReplaceStep::Sync: return write_error("cannot sync the " + named, failed.failure);
    case ReplaceStep::PutInPlace:
      return write_error("cannot put the " + std::string(what) + " in place as " + shown(path), failed.failure);
    case ReplaceStep::SyncFolder: return write_error("cannot sync the folder of the " + named, failed.failure);
  }
  // Reached when no case matches, so that every path returns an error.
  return write_error("cannot write the " + named, failed.failure);
}

}  // namespace talvane::detail
