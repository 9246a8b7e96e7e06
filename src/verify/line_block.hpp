// A block of whole lines of an action log, and what the work on it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "checks/block_checker.hpp"
#include "talvane/json.hpp"

namespace talvane::detail {

/// Whole lines of the log, reserved with malloc/realloc so that a line too
/// long for memory is reported, not an abort; and what its work found.
struct LineBlock {
  LineBlock() = default;
  LineBlock(const LineBlock&) = delete;
  LineBlock& operator=(const LineBlock&) = delete;
  ~LineBlock() { std::free(data); }

  /// Makes room for `count` bytes in all; false when it cannot be reserved.
  [[nodiscard]] bool reserve(std::size_t count) noexcept {
    if (count <= capacity) return true;
    void* grown = std::realloc(data, count);
    if (grown == nullptr) return false;
    data = static_cast<char*>(grown);
    capacity = count;
    return true;
  }

  /// Appends `bytes`; false when room cannot be reserved.
  [[nodiscard]] bool append(std::string_view bytes) noexcept {
    if (capacity - size < bytes.size() && !reserve(size + bytes.size())) return false;
    if (!bytes.empty()) std::memcpy(data + size, bytes.data(), bytes.size());
    size += bytes.size();
    return true;
  }
  [[nodiscard]] std::string_view text() const noexcept { return {data, size}; }

  char* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;

  // What the work on it found.
  bool prepared = false;
  BlockFindings found;
  std::uint64_t lines = 0;
  bool invalid_utf8 = false;
  std::optional<JsonError> invalid_entry;
};

}  // namespace talvane::detail
