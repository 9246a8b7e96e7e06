// Whether two paths name one file: the file a run writes must never be one it
// reads, or writing it would replace the evidence or the trust list itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::cli {

/// A file the run reads, named by what it is to the run ("the asset").
struct ReadPath {
  std::string_view role;
  std::string path;
};

/// Whether `a` and `b` are one file: the same device and inode when both
/// exist, or the same path once each is made absolute and its links resolved
/// (so a file not made yet, such as a signature still to come, counts too).
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

/// The first of `reads` that is the same file as `written`, if any.
[[nodiscard]] std::optional<ReadPath> read_by_the_run(const std::string& written, const std::vector<ReadPath>& reads);

}  // namespace talvane::cli
