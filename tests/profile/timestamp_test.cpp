// Entry timestamps read as RFC 3339 date-times: exactly that form, every
// field in its range, offsets applied, fractions to the nanosecond.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "talvane/profile.hpp"

namespace {

using talvane::Instant;
using talvane::read_timestamp;

constexpr std::int64_t k20240314At9 = 1'710'406'800;  // 2024-03-14T09:00:00Z

TEST(Timestamp, ReadsDateTimesToTheNanosecond) {
  struct Case {
    std::string_view text;
    Instant expected;
  };
  const Case cases[] = {
      {"2024-03-14T09:00:00Z", {k20240314At9, 0}},
      {"2024-03-14T09:00:00.075Z", {k20240314At9, 75'000'000}},
      {"2024-03-14t09:00:00.5z", {k20240314At9, 500'000'000}},
      {"2024-03-14T10:00:00+01:00", {k20240314At9, 0}},
      {"2024-03-14T08:30:00-00:30", {k20240314At9, 0}},
      {"2024-03-14T09:00:00-00:00", {k20240314At9, 0}},
      {"2024-03-15T08:59:00+23:59", {k20240314At9, 0}},
      {"2024-03-14T09:00:00.1234567891234Z", {k20240314At9, 123'456'789}},
      {"2024-02-29T00:00:00Z", {1'709'164'800, 0}},
      {"2000-02-29T00:00:00Z", {951'782'400, 0}},
      {"1969-12-31T23:59:59.5Z", {-1, 500'000'000}},
      {"0000-01-01T00:00:00Z", {-62'167'219'200, 0}},
      {"9999-12-31T23:59:59Z", {253'402'300'799, 0}},
      // A leap second is the last nanosecond of its minute, in UTC whatever the offset.
      {"2016-12-31T23:59:60Z", {1'483'228'799, 999'999'999}},
      {"2017-01-01T00:59:60+01:00", {1'483'228'799, 999'999'999}},
  };
  for (const Case& c : cases) {
    const std::optional<Instant> read = read_timestamp(c.text);
    ASSERT_TRUE(read) << c.text;
    EXPECT_EQ(read->seconds, c.expected.seconds) << c.text;
    EXPECT_EQ(read->nanoseconds, c.expected.nanoseconds) << c.text;
  }
}

TEST(Timestamp, RefusesAnythingElse) {
  const std::string_view cases[] = {
      "",
      "2024-03-14",
      "2024-03-14T09:00:00",        // no offset
      "2024-03-14 09:00:00Z",       // a space for the T
      "2024-03-14T09:00Z",          // no seconds
      "2024-3-14T09:00:00Z",        // one-digit month
      "2024-03-14T09:00:00.Z",      // a point without digits
      "2024-03-14T09:00:00,5Z",     // a comma
      "2024-03-14T09:00:00+0100",   // an offset without its colon
      "2024-03-14T09:00:00+01",     // an offset without minutes
      "2024-03-14T09:00:00+24:00",
      "2024-03-14T09:00:00+01:60",
      "2024-03-14T09:00:00Z ",      // anything after it
      " 2024-03-14T09:00:00Z",
      "+2024-03-14T09:00:00Z",
      "2023-02-29T00:00:00Z",       // not a leap year
      "1900-02-29T00:00:00Z",       // a century, not a fourth one
      "2024-04-31T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-03-00T00:00:00Z",
      "2024-03-14T24:00:00Z",
      "2024-03-14T09:60:00Z",
      "2024-03-14T09:00:61Z",
      "2024-03-14T12:00:60Z",       // a leap second only ends a UTC day
      "2016-12-31T23:59:60+01:00",  // 22:59:60 in UTC
      "\xEF\xBC\x92" "024-03-14T09:00:00Z",  // a fullwidth digit
  };
  for (const std::string_view text : cases) EXPECT_FALSE(read_timestamp(text)) << text;
}

TEST(Timestamp, NanosecondsBetweenCountsForwardOnly) {
  EXPECT_EQ(talvane::nanoseconds_between({10, 900'000'000}, {12, 100'000'000}), 1'200'000'000u);
  EXPECT_EQ(talvane::nanoseconds_between({12, 0}, {10, 0}), 0u);
  EXPECT_EQ(talvane::nanoseconds_between({-62'167'219'200, 0}, {253'402'300'799, 0}), UINT64_MAX);
}

}  // namespace
