#include "record/record_error.hpp"

#include <cerrno>

#include "evidence/io_failure_text.hpp"
#include "talvane/display_text.hpp"
#include "talvane/io_failure.hpp"

namespace talvane::detail {

std::string shown(std::string_view text) { return '\'' + display_text(text) + '\''; }

RecordError os_error(std::string_view what, int code) {
  std::string message(what);
  message += ": ";
  message += os_error_text(code);
  const RecordErrorKind kind = code == ENOENT ? RecordErrorKind::Missing
                               : code == EEXIST ? RecordErrorKind::Exists
                                                : RecordErrorKind::Io;
  return RecordError{kind, std::move(message)};
}

RecordError write_error(std::string_view what, const IoFailure& failure) {
  if (failure.form() == IoFailure::Form::Os) return os_error(what, failure.code());
  return RecordError{RecordErrorKind::Io, std::string(what) + ": " + io_failure_plain_text(failure)};
}

}  // namespace talvane::detail
