// The verifier's global allocation functions, linked into this test program.

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <new>

#include <unistd.h>

#include "support/address_sanitizer.hpp"

#if TALVANE_ADDRESS_SANITIZER
// The sanitizer's allocator would stop the process itself on an impossible
// request; let malloc report it the ordinary way, so the code under test runs.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// Far beyond any address space, so malloc must refuse it.
constexpr std::size_t kImpossible = std::size_t{1} << 62;

void* volatile sink = nullptr;

TEST(AllocationFailure, ThrowingFormsReportTheSizeAndAbort) {
  const char* const expected =
      "memory allocation of 4611686018427387904 bytes failed\n"
      "note: run with TALVANE_BACKTRACE=1 in the environment to display a backtrace\n$";
  EXPECT_EXIT(sink = ::operator new(kImpossible), ::testing::KilledBySignal(SIGABRT), expected);
  EXPECT_EXIT(sink = ::operator new[](kImpossible), ::testing::KilledBySignal(SIGABRT), expected);
  EXPECT_EXIT(sink = ::operator new(kImpossible, std::align_val_t{64}), ::testing::KilledBySignal(SIGABRT),
              expected);
  EXPECT_EXIT(sink = ::operator new[](kImpossible, std::align_val_t{4096}),
              ::testing::KilledBySignal(SIGABRT), expected);
}

TEST(AllocationFailure, NothrowFormsGiveNull) {
  EXPECT_EQ(::operator new(kImpossible, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](kImpossible, std::nothrow), nullptr);
  EXPECT_EQ(::operator new(kImpossible, std::align_val_t{64}, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](SIZE_MAX, std::align_val_t{64}, std::nothrow), nullptr) << "size rounding overflows";
}

TEST(AllocationFailure, AlignedFormsHonourTheAlignment) {
  struct Case {
    std::size_t size;
    std::size_t alignment;
  };
  for (const Case c : {Case{1, 64}, Case{100, 64}, Case{0, 128}, Case{5000, 4096}}) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes aligned to " << c.alignment);
    void* memory = ::operator new(c.size, std::align_val_t{c.alignment});
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % c.alignment, 0U);
    ::operator delete(memory, c.size, std::align_val_t{c.alignment});
  }
}

TEST(AllocationFailure, NewHandlerIsAskedBeforeGivingUp) {
  // The handler gets one chance to free memory; when it uninstalls itself
  // instead, the failure is reported after it.
  EXPECT_EXIT(
      {
        std::set_new_handler([] {
          (void)!write(STDERR_FILENO, "handler ran\n", 12);
          std::set_new_handler(nullptr);
        });
        sink = ::operator new(kImpossible);
      },
      ::testing::KilledBySignal(SIGABRT), "handler ran\n.*memory allocation of 4611686018427387904 bytes failed\n");
}

}  // namespace
