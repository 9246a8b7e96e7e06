// A fresh temporary directory for one test's files, and reading a file back whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace talvane::testing {

/// A fresh directory for one test's files, removed with everything in it.
class FixtureDirectory {
 public:
  FixtureDirectory();
  FixtureDirectory(const FixtureDirectory&) = delete;
  FixtureDirectory& operator=(const FixtureDirectory&) = delete;
  ~FixtureDirectory();

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  /// The path of `name` inside the directory, whether or not it exists.
  [[nodiscard]] std::string path_of(const std::string& name) const { return (path_ / name).string(); }
  /// Writes `bytes` to the file `name` inside the directory; gives its path.
  std::filesystem::path write(const std::string& name, std::string_view bytes) const;
  /// Makes the subdirectory `name`; gives its path.
  std::filesystem::path make_directory(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

/// The bytes of the file at `path`; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

}  // namespace talvane::testing
