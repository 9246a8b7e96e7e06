#include "json/arena.hpp"

#include <algorithm>
#include <cstdint>

namespace talvane::detail {

namespace {
constexpr std::size_t kFirstBlockSize = 4096;
}  // namespace

void* Arena::allocate_slow(std::size_t bytes, std::size_t align) {
  // Move on to the next kept block that is large enough, or add one that at
  // least doubles the room, so a document of n bytes needs O(log n) blocks.
  std::size_t needed = bytes + align;
  std::size_t next = cursor_ == nullptr ? 0 : current_ + 1;
  while (next < blocks_.size() && blocks_[next].size < needed) ++next;
  if (next >= blocks_.size()) {
    std::size_t previous = blocks_.empty() ? kFirstBlockSize / 2 : blocks_.back().size;
    std::size_t size = std::max(needed, previous * 2);
    blocks_.push_back(Block{std::make_unique_for_overwrite<std::byte[]>(size), size});
    next = blocks_.size() - 1;
  }
  current_ = next;
  cursor_ = blocks_[next].data.get();
  end_ = cursor_ + blocks_[next].size;
  return allocate(bytes, align);
}

void Arena::reset() noexcept {
  current_ = 0;
  if (blocks_.empty()) {
    cursor_ = end_ = nullptr;
    return;
  }
  cursor_ = blocks_[0].data.get();
  end_ = cursor_ + blocks_[0].size;
}

}  // namespace talvane::detail
