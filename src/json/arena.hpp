// Bump allocation for the values of one parsed document.
//
// A parsed action-log entry is dropped as soon as its digests are taken, and a
// long log holds millions of them: one arena reused from line to line turns
// every string, array and object of an entry into a pointer bump instead of a
// heap allocation, and frees nothing until the whole document goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace talvane::detail {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  /// Room for `bytes` bytes aligned to `align` (a power of two, at most
  /// alignof(std::max_align_t)); valid until reset() or destruction.
  [[nodiscard]] void* allocate(std::size_t bytes, std::size_t align);

  /// Makes all room free again, keeping the blocks for the next document.
  void reset() noexcept;

 private:
  struct Block {
    std::unique_ptr<std::byte[]> data;
    std::size_t size = 0;
  };
  void* allocate_slow(std::size_t bytes, std::size_t align);

  std::vector<Block> blocks_;
  std::size_t current_ = 0;  // index of the block being filled
  std::byte* cursor_ = nullptr;
  std::byte* end_ = nullptr;
};

inline void* Arena::allocate(std::size_t bytes, std::size_t align) {
  auto address = reinterpret_cast<std::uintptr_t>(cursor_);
  std::uintptr_t aligned = (address + (align - 1)) & ~static_cast<std::uintptr_t>(align - 1);
  if (cursor_ != nullptr && aligned - address + bytes <= static_cast<std::size_t>(end_ - cursor_)) {
    cursor_ += aligned - address + bytes;
    return reinterpret_cast<void*>(aligned);
  }
  return allocate_slow(bytes, align);
}

}  // namespace talvane::detail
