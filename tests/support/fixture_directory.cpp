/*
 * Makes a uniquely named directory under the system's temporary one, puts files and subdirectories
 * below it, and deletes the tree on destruction.
 */
#include "support/fixture_directory.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace talvane::testing {

FixtureDirectory::FixtureDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "talvane-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so path_ is set only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

FixtureDirectory::~FixtureDirectory() {
  // Taking an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path FixtureDirectory::write(const std::string& name, std::string_view bytes) const {
  const std::filesystem::path file = path_ / name;
  std::ofstream stream(file, std::ios::binary);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, as when name lies in a subdirectory not yet made.
  if (!stream) throw std::runtime_error("cannot write fixture " + file.string());
  return file;
}

std::filesystem::path FixtureDirectory::make_directory(const std::string& name) const {
  const std::filesystem::path directory = path_ / name;
  // Makes missing parents too, and accepts a directory that already exists.
  std::filesystem::create_directories(directory);
  return directory;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace talvane::testing
