#include "bin/talvane/page_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "evidence/io_failure_text.hpp"
#include "record/durable_file.hpp"
#include "record/record_error.hpp"
#include "talvane/io_failure.hpp"

namespace talvane::cli {

std::optional<std::string> write_page_file(const std::string& path, std::string_view page) {
  Result<detail::TemporaryFile, RecordError> temporary = detail::create_temporary_beside(path);
  if (!temporary) return std::move(temporary.error().message);
  const std::string what = "cannot write the page " + detail::shown(path);
  std::optional<std::string> failure;
  if (const std::optional<IoFailure> written = write_all(temporary->file.get(), page)) {
    failure = what + ": " + io_failure_plain_text(*written);
  } else if (const int code = detail::sync_data(temporary->file.get()); code != 0) {
    failure = detail::os_error(what, code).message;
  } else if (::close(temporary->file.release()) != 0) {
    failure = detail::os_error(what, errno).message;
  } else if (const int moved = detail::move_into_place(temporary->path, path, true); moved != 0) {
    failure = detail::os_error(what, moved).message;
  }
  if (failure) {
    ::unlink(temporary->path.c_str());
    return failure;
  }
  // The page is whole either way; a folder that cannot be synced only makes its name less durable.
  (void)detail::sync_folder_of(path);
  return std::nullopt;
}

}  // namespace talvane::cli
