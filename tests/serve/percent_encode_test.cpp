// Values placed in a URL keep only the unreserved bytes; every other byte,
// including those that would end a parameter or the path, is %XX.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "serve/percent_encode.hpp"

namespace {

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  struct Case {
    const char* description;
    std::string_view value;
    const char* expected;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"empty", "", ""},
      {"unreserved bytes stay", "AZaz09-._~", "AZaz09-._~"},
      {"a query's own separators", "a&b=c?d#e", "a%26b%3Dc%3Fd%23e"},
      {"path and plus", "/x+y%z", "%2Fx%2By%25z"},
      {"space and quotes", "a b\"c'", "a%20b%22c%27"},
      {"markup", "<script>", "%3Cscript%3E"},
      {"NUL and a line feed", "a\0b\n"sv, "a%00b%0A"},
      {"UTF-8 bytes one by one, upper-case hex", "\xC3\xA9", "%C3%A9"},
      {"bytes that are not UTF-8", "\xFF\x80", "%FF%80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(talvane::serve::percent_encoded(c.value), c.expected) << c.description;
  }
}

}  // namespace
