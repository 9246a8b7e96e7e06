// Times compared as text: the fixed form sorts as the times do.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/sortable_time.hpp"

namespace talvane {
namespace {

TEST(SortableTime, EveryFormOfTheSameInstantIsOneTextAndOrderIsKept) {
  struct Case {
    const char* time;
    std::optional<std::string> sortable;
  };
  // Accepted fractions are padded to nine digits, so .1 becomes .100000000. A tenth digit is
  // refused rather than rounded, even when it is zero, while second 60 is accepted for a leap
  // second.
  const Case cases[] = {
      {"2026-12-18T09:30:00Z", "2026-12-18T09:30:00.000000000Z"},
      {"2026-12-18T09:30:00.1Z", "2026-12-18T09:30:00.100000000Z"},
      {"2026-12-18T09:30:00.123Z", "2026-12-18T09:30:00.123000000Z"},
      {"2026-12-18T09:30:00.123456789Z", "2026-12-18T09:30:00.123456789Z"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60.000000000Z"},
      {"2026-12-18T09:30:00.1234567890Z", std::nullopt},
      {"2026-12-18T09:30:00+00:00", std::nullopt},
      {"2026-12-18t09:30:00Z", std::nullopt},
      {"2026-12-18T24:00:00Z", std::nullopt},
      {"2026-00-18T09:30:00Z", std::nullopt},
      {"2026-12-18T09:30:0aZ", std::nullopt},
      {"2026-12-18T09:30:00.12aZ", std::nullopt},
      {"2026-12-18T09:30:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& each : cases) EXPECT_EQ(store::sortable_time(each.time), each.sortable) << each.time;

  // The order the raw texts get wrong.
  EXPECT_LT(*store::sortable_time("2026-12-18T09:30:00Z"), *store::sortable_time("2026-12-18T09:30:00.001Z"));
  // This pair would sort correctly even as raw text, since 00 and 01 differ before the fraction is
  // reached. The pair above would not: '.' comes before 'Z' in ASCII, which puts the later time
  // first.
  EXPECT_LT(*store::sortable_time("2026-12-18T09:30:00.999Z"), *store::sortable_time("2026-12-18T09:30:01Z"));
}

}  // namespace
}  // namespace talvane
