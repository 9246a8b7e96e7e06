// Manifest and action-log files are refused unless they are well-formed UTF-8.
// The fast check skips ASCII a word at a time; the bytewise check decodes every
// character. Known cases pin the rules; generated inputs hold the two together.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "text/utf8_bytewise.hpp"
#include "talvane/utf8.hpp"

namespace talvane {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, KnownSequences) {
  struct Case {
    std::string_view bytes;
    bool valid;
    const char* why;
  };
  const std::string ascii_run(40, 'a');
  const Case cases[] = {
      {"", true, "empty"},
      {"\0"sv, true, "NUL is ASCII"},
      {"plain ASCII \x7F", true, "ASCII up to DEL"},
      {"caf\xC3\xA9", true, "two-byte character"},
      {"\xC2\x80", true, "smallest two-byte character"},
      {"\xDF\xBF", true, "largest two-byte character"},
      {"\xC0\xAF", false, "overlong slash"},
      {"\xC1\xBF", false, "overlong two-byte form"},
      {"\xE0\x80\x80", false, "overlong three-byte NUL"},
      {"\xE0\x9F\xBF", false, "overlong three-byte form"},
      {"\xE0\xA0\x80", true, "smallest three-byte character"},
      {"\xED\x9F\xBF", true, "last character before the surrogates"},
      {"\xED\xA0\x80", false, "first surrogate D800"},
      {"\xED\xBF\xBF", false, "last surrogate DFFF"},
      {"\xED\xA0\xBD\xED\xB8\x80", false, "a surrogate pair written as two characters"},
      {"\xEE\x80\x80", true, "first character after the surrogates"},
      {"\xEF\xBB\xBF{}", true, "a byte-order mark is a character like any other"},
      {"\xEF\xBF\xBF", true, "U+FFFF"},
      {"\xF0\x8F\xBF\xBF", false, "overlong four-byte form"},
      {"\xF0\x90\x80\x80", true, "smallest four-byte character"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
      {"\xF4\x90\x80\x80", false, "above U+10FFFF"},
      {"\xF5\x80\x80\x80", false, "lead byte past F4"},
      {"\xF8\x88\x80\x80\x80", false, "five-byte form"},
      {"\xFF", false, "FF never appears"},
      {"\x80", false, "continuation byte without a lead"},
      {"a\xBF", false, "stray continuation after ASCII"},
      {"\xE2\x82", false, "three-byte character cut short at the end"},
      {"\xE2\x82" "a", false, "three-byte character cut short by ASCII"},
      {"\xF0\x9F\x98", false, "four-byte character cut short"},
      {"\xC3\xA9\xA9", false, "one continuation too many"},
      {"\xFF\xFE{\0}\0"sv, false, "UTF-16 text with its byte-order mark"},
      {"caf\xE9", false, "Latin-1 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(detail::is_valid_utf8_bytewise(c.bytes), c.valid);
    // The same bytes after a long ASCII run, where the fast check skips words.
    const std::string after_run = ascii_run + std::string(c.bytes) + ascii_run;
    EXPECT_EQ(is_valid_utf8(after_run), c.valid);
    EXPECT_EQ(detail::is_valid_utf8_bytewise(after_run), c.valid);
  }
}

// Both checks over every string of one, two and three bytes. The counts of
// valid strings follow from the rules alone: 128 ASCII bytes, 1920 two-byte
// characters (U+0080 to U+07FF) and 61440 three-byte characters (U+0800 to
// U+FFFF without the 2048 surrogates).
TEST(Utf8, FastAndBytewiseChecksAgreeOnAllShortStrings) {
  std::uint64_t valid_counts[4] = {};
  for (int length = 1; length <= 3; ++length) {
    // The string ends where its heap block ends, so the sanitizer build
    // catches a check that reads past a character cut short.
    const auto block = std::make_unique<char[]>(static_cast<std::size_t>(length));
    const std::uint32_t total = 1u << (8 * length);
    for (std::uint32_t n = 0; n < total; ++n) {
      for (int i = 0; i < length; ++i) block[static_cast<std::size_t>(i)] = static_cast<char>(n >> (8 * i));
      const std::string_view bytes(block.get(), static_cast<std::size_t>(length));
      const bool fast = is_valid_utf8(bytes);
      if (fast != detail::is_valid_utf8_bytewise(bytes)) {
        FAIL() << "checks disagree on " << length << " bytes, value " << n;
      }
      valid_counts[length] += fast ? 1 : 0;
    }
  }
  EXPECT_EQ(valid_counts[1], 128u);
  EXPECT_EQ(valid_counts[2], 128u * 128u + 1920u);
  EXPECT_EQ(valid_counts[3], 128u * 128u * 128u + 2u * 128u * 1920u + 61440u);
}

// Longer inputs built from ASCII runs of every length (so sequences fall at
// every place in and across the sixteen-byte steps), well-formed characters
// and broken fragments.
TEST(Utf8, FastAndBytewiseChecksAgreeOnGeneratedText) {
  const std::string_view fragments[] = {
      "\xC3\xA9",         "\xE2\x82\xAC",     "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF",
      "\xEE\x80\x80",     "\xC2\x80",         "\xDF\xBF",         "\xE0\xA0\x80",     "\xF0\x90\x80\x80",
      "\xC0\x80",         "\xED\xA0\x80",     "\xF4\x90\x80\x80", "\xE2\x82",         "\x80",
      "\xBF",             "\xF5",             "\xFF",             "\xF0\x9F\x98",     "\xE0\x9F\xBF",
  };
  std::mt19937 random(1234);
  std::string text;
  int valid_seen = 0;
  for (int trial = 0; trial < 100000; ++trial) {
    text.clear();
    const int pieces = static_cast<int>(random() % 6);
    for (int p = 0; p < pieces; ++p) {
      text.append(random() % 40, static_cast<char>('!' + random() % 90));
      if (random() % 4 == 0) {
        text.push_back(static_cast<char>(random()));  // any byte at all
      } else {
        text += fragments[random() % std::size(fragments)];
      }
    }
    text.append(random() % 20, 'z');
    const bool fast = is_valid_utf8(text);
    ASSERT_EQ(fast, detail::is_valid_utf8_bytewise(text)) << "trial " << trial << ", " << text.size() << " bytes";
    valid_seen += fast ? 1 : 0;
  }
  // Both answers must actually occur for the comparison to mean anything.
  EXPECT_GT(valid_seen, 1000);
  EXPECT_LT(valid_seen, 99000);
}

}  // namespace
}  // namespace talvane
