// The log's lock: one recorder or seal at a time.
#pragma once

#include <string>
#include <string_view>

#include "io/file_descriptor.hpp"
#include "talvane/record.hpp"
#include "talvane/result.hpp"

namespace talvane::detail {

/// Opens a started log for reading and appending and takes its exclusive lock,
/// refusing at once when another process holds it. `purpose` names the step in
/// messages ("record into", "seal").
[[nodiscard]] Result<FileDescriptor, RecordError> open_locked_log(const std::string& path, std::string_view purpose);

}  // namespace talvane::detail
