/*
 * Matches paths by the file they lead to, not by their spelling. same_file compares what stat
 * reports when both paths exist and falls back to the resolved names otherwise; read_by_the_run
 * puts that question to each read path in turn.
 */
#include "bin/talvane/same_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace talvane::cli {
namespace {

// The path made absolute with every link that exists resolved; empty when it cannot be.
[[nodiscard]] std::filesystem::path resolved(const std::string& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  if (error) return {};
  return full;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  const std::filesystem::path full_a = resolved(a);
  // An empty result means the path could not be resolved, so two paths that both fail do not count
  // as equal.
  return !full_a.empty() && full_a == resolved(b);
}

std::optional<ReadPath> read_by_the_run(const std::string& written, const std::vector<ReadPath>& reads) {
  for (const ReadPath& read : reads) {
    if (!read.path.empty() && same_file(written, read.path)) return read;
  }
  return std::nullopt;
}

}  // namespace talvane::cli
