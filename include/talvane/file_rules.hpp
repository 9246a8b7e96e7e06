// What a file must be before it is read at all.
//
// The rules are kept on the descriptor opened, so a file cannot be swapped
// between the judging and the reading; callers hand them to the verification
// (talvane/verify.hpp) and the signature check (talvane/signature.hpp).
#pragma once

#include <cstdint>
#include <optional>

namespace talvane {

/// What a file must be to be read at all. By default anything that reads is
/// read, a pipe included, as a single evidence set given on a command line is.
/// Files named by untrusted submissions (a batch) need both rules: a FIFO, a
/// device or a socket planted among them would otherwise block the reader for
/// ever or feed it without end.
struct FileRules {
  /// Only a regular file (symbolic links followed) is read. Anything else fails
  /// at once, without waiting for a writer, with the InvalidInput failure
  /// "<path> is not a regular file". The file is judged on the descriptor
  /// opened, never on a name looked up before, so it cannot be swapped between.
  bool regular_only = false;
  /// A file holding more bytes fails with the FileTooLarge failure "<path> is
  /// larger than the limit of N bytes": before anything is read when its size
  /// says so, or as soon as reading passes the limit (a pipe, a growing file).
  std::optional<std::uint64_t> max_bytes;
};

}  // namespace talvane
