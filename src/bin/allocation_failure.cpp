// The program's global allocation functions.
//
// When memory runs out outside the reservation of file contents (which the
// library handles itself, as an I/O failure) the run cannot go on and must not
// pretend to have failed in an ordinary way: it says how many bytes it asked
// for and aborts, with no exit status of its own choosing. Reporting must not
// allocate, so the message is formatted on the stack and written with the
// library's write loop itself, which neither allocates nor throws.

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string_view>

#include "bin/fatal_stop.hpp"
#include "io/write_loop.hpp"

namespace {

void write_raw(std::string_view text) noexcept {
  // A failure leaves nothing more to say; the abort follows regardless.
  (void)talvane::detail::write_all_through(::write, STDERR_FILENO, text);
}

[[noreturn]] void report_allocation_failure(std::size_t size) noexcept {
  std::array<char, 24> digits{};
  std::size_t start = digits.size();
  do {
    digits[--start] = static_cast<char>('0' + size % 10);
    size /= 10;
  } while (size != 0);
  write_raw("memory allocation of ");
  write_raw({digits.data() + start, digits.size() - start});
  write_raw(" bytes failed\n");
  write_raw(talvane::cli::kBacktraceNote);
  write_raw("\n");
  std::abort();
}

[[nodiscard]] void* try_allocate(std::size_t size, std::size_t alignment) noexcept {
  if (size == 0) size = 1;  // every allocation has a distinct address
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + alignment - 1) & ~(alignment - 1);
  if (rounded < size) return nullptr;
  return std::aligned_alloc(alignment, rounded);
}

[[nodiscard]] void* allocate_or_abort(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (void* memory = try_allocate(size, alignment)) return memory;
    // A new-handler installed by anyone may free memory and ask for a retry.
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) report_allocation_failure(size);
    handler();
  }
}

[[nodiscard]] std::size_t alignment_of(std::align_val_t alignment) noexcept {
  return static_cast<std::size_t>(alignment);
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_abort(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_abort(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_or_abort(size, alignment_of(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_or_abort(size, alignment_of(alignment));
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return try_allocate(size, alignment_of(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return try_allocate(size, alignment_of(alignment));
}

// malloc and aligned_alloc memory alike is given back with free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
