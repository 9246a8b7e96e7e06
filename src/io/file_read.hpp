// Reading evidence files: whole into memory, or block by block.
//
// Only the verification and the recording read files; callers of the library
// hand over paths (talvane/verify.hpp) or bytes, so these stay inside it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "talvane/file_rules.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/result.hpp"

namespace talvane {

/// The whole content of a file, in memory that was reserved without aborting.
class FileBytes {
 public:
  FileBytes() = default;
  [[nodiscard]] std::string_view view() const noexcept { return {data_.get(), size_}; }

 private:
  friend struct FileBytesAccess;
  struct Free {
    void operator()(char* p) const noexcept;
  };
  std::unique_ptr<char[], Free> data_;
  std::size_t size_ = 0;
};

/// Reads a whole file as UTF-8 text: the I/O failure of opening or reading it,
/// Kind(OutOfMemory) when its content cannot be held, or the InvalidData
/// failure "stream did not contain valid UTF-8". The bytes are never altered.
[[nodiscard]] Result<FileBytes, IoFailure> read_text_file(const std::string& path);
/// The same, for a file that must keep to `rules`.
[[nodiscard]] Result<FileBytes, IoFailure> read_text_file(const std::string& path, const FileRules& rules);

/// Reads a whole file as bytes, with no check of its content.
[[nodiscard]] Result<FileBytes, IoFailure> read_byte_file(const std::string& path);
/// The same, for a file that must keep to `rules` (a signature file, say).
[[nodiscard]] Result<FileBytes, IoFailure> read_byte_file(const std::string& path, const FileRules& rules);

/// Reads a file from its start to its end in blocks, handing each block to
/// `consume`, so that a file of any size is seen in bounded memory.
[[nodiscard]] std::optional<IoFailure> read_file_blocks(
    const std::string& path, const std::function<void(std::string_view)>& consume);

}  // namespace talvane
