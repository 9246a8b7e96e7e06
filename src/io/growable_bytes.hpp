// Room for bytes of a size not known in advance, reserved with malloc/realloc.
//
// Evidence is hostile input: a file or a line too large for memory must be a
// failure the caller reports (Kind(OutOfMemory)), never an abort of the
// process, which operator new would give. So every reservation says whether
// it succeeded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace talvane::detail {

class GrowableBytes {
 public:
  GrowableBytes() = default;
  GrowableBytes(const GrowableBytes&) = delete;
  GrowableBytes& operator=(const GrowableBytes&) = delete;
  ~GrowableBytes() { std::free(data_); }

  /// Makes room for `size` bytes in all, exactly; false when it cannot be reserved.
  [[nodiscard]] bool reserve(std::size_t size) noexcept {
    if (size <= capacity_) return true;
    void* grown = std::realloc(data_, size);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = size;
    return true;
  }

  /// Makes room for at least `extra` more bytes; false when it cannot be reserved.
  [[nodiscard]] bool reserve_more(std::size_t extra) noexcept {
    if (capacity_ - size_ >= extra) return true;
    if (extra > SIZE_MAX - size_) return false;
    const std::size_t wanted = size_ + extra;
    // Doubling keeps contents that arrive in many small pieces linear in their size.
    if (reserve(at_least(wanted, capacity_ <= SIZE_MAX / 2 ? capacity_ * 2 : SIZE_MAX))) return true;
    // The generous size may fail where a smaller one does not; but never a
    // step below an eighth of the room held, or a line growing near the
    // memory limit would take one byte per read, each after a failed
    // reservation, and never reach the end of memory it is headed for.
    const std::size_t eighth = capacity_ / 8;
    return reserve(at_least(wanted, capacity_ <= SIZE_MAX - eighth ? capacity_ + eighth : SIZE_MAX));
  }

  /// Appends `bytes`; false, with nothing appended, when room cannot be reserved.
  [[nodiscard]] bool append(std::string_view bytes) noexcept {
    if (!reserve_more(bytes.size())) return false;
    if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }

  [[nodiscard]] std::string_view view() const noexcept { return {data_, size_}; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] char* free_space() noexcept { return data_ + size_; }
  [[nodiscard]] std::size_t free_size() const noexcept { return capacity_ - size_; }
  /// The next `count` bytes of the free space were written.
  void grew_by(std::size_t count) noexcept { size_ += count; }
  /// Keeps the first `size` bytes.
  void cut_to(std::size_t size) noexcept { size_ = size; }

  /// Gives the bytes up to the caller, who frees them; leaves this empty.
  [[nodiscard]] char* release() noexcept {
    char* data = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return data;
  }

 private:
  // The smallest room a growing reservation takes at once.
  static constexpr std::size_t kMinGrowth = 8 * 1024;

  // `wanted`, or `growth` when larger, and never below kMinGrowth.
  [[nodiscard]] static constexpr std::size_t at_least(std::size_t wanted, std::size_t growth) noexcept {
    const std::size_t larger = wanted > growth ? wanted : growth;
    return larger > kMinGrowth ? larger : kMinGrowth;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace talvane::detail
