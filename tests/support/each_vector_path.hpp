// Runs a test once on each way the byte scan can take
// (json/structural_scan.hpp), so that every way is held to the same results.
//
// Example:
//   class CanonicalCheckOnEachPath : public talvane::test::OnEachVectorPath {};
//   TEST_P(CanonicalCheckOnEachPath, Confirms...) { ... }
//   TALVANE_ON_EACH_VECTOR_PATH(CanonicalCheckOnEachPath);
//
// A way this processor cannot run is skipped, and the skip says which. Under
// a sanitizer only the two ends run, the portable way and the widest this
// processor has: the sanitizers look at memory and threads, which every way
// touches alike, and the release run holds each way to the same results.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "json/structural_scan.hpp"
#include "support/address_sanitizer.hpp"

namespace talvane::detail {
/// Test listings name a way by its name.
inline void PrintTo(VectorPath path, std::ostream* out) { *out << vector_path_name(path); }
}  // namespace talvane::detail

namespace talvane::test {

class OnEachVectorPath : public ::testing::TestWithParam<detail::VectorPath> {
 protected:
  void SetUp() override {
    if (!detail::can_run(GetParam())) {
      GTEST_SKIP() << "this processor cannot run the " << detail::vector_path_name(GetParam()) << " scan";
    }
#if TALVANE_SHADOW_MEMORY_SANITIZER
    if (GetParam() != detail::VectorPath::Portable && GetParam() != detail::runnable_vector_paths().back()) {
      GTEST_SKIP() << "under a sanitizer only the portable and the widest scan run";
    }
#endif
    path_.emplace(GetParam());
  }
  void TearDown() override { path_.reset(); }

 private:
  std::optional<detail::ScopedVectorPath> path_;
};

/// The test's name for each way: the way's own name.
inline std::string vector_path_test_name(const ::testing::TestParamInfo<detail::VectorPath>& info) {
  return std::string(detail::vector_path_name(info.param));
}

}  // namespace talvane::test

#define TALVANE_ON_EACH_VECTOR_PATH(fixture)                                                                   \
  INSTANTIATE_TEST_SUITE_P(Scan, fixture,                                                                      \
                           ::testing::Values(::talvane::detail::VectorPath::Portable,                          \
                                             ::talvane::detail::VectorPath::Sse2,                              \
                                             ::talvane::detail::VectorPath::Avx2,                              \
                                             ::talvane::detail::VectorPath::Avx512),                           \
                           ::talvane::test::vector_path_test_name)
