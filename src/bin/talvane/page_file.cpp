#include "bin/talvane/page_file.hpp"

#include <optional>

#include "io/durable_file.hpp"
#include "io/io_failure_text.hpp"
#include "talvane/display_text.hpp"

namespace talvane::cli {

std::optional<std::string> write_page_file(const std::string& path, std::string_view page) {
  const std::optional<detail::ReplaceFailure> failed = detail::replace_file(path, page);
  // The page is whole either way; a folder that cannot be synced only makes its name less durable.
  if (!failed || failed->step == detail::ReplaceStep::SyncFolder) return std::nullopt;
  const std::string shown = '\'' + display_text(path) + '\'';
  const std::string what = failed->step == detail::ReplaceStep::Create ? "cannot create a temporary file beside "
                                                                        : "cannot write the page ";
  return what + shown + ": " + io_failure_reason(failed->failure);
}

}  // namespace talvane::cli
