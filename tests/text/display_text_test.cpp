/*
 * Pins how text is escaped for display, from three sides. A table compares exact output for raw
 * strings, including the characters just outside the escaped ranges; a second test checks that the
 * appending form keeps what the string already holds. The last runs through all 65536 two-byte
 * inputs and asserts only that no ASCII control byte comes out, so it catches what the table
 * forgot but says nothing about the exact text.
 */
#include "talvane/display_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace talvane {
namespace {

struct DisplayCase {
  const char* what;
  std::string_view raw;
  std::string_view shown;
};

TEST(DisplayText, EscapesControlsSeparatorsAndReorderingOnly) {
  using namespace std::string_view_literals;
  const DisplayCase cases[] = {
      {"ordinary text stays", "Talvane Studio", "Talvane Studio"},
      {"backslash stays", "a\\nb", "a\\nb"},
      {"non-ASCII stays", "caf\xC3\xA9 \xF0\x9F\x8E\xA8", "caf\xC3\xA9 \xF0\x9F\x8E\xA8"},
      {"tab", "Studio\tPro", "Studio\\tPro"},
      {"line feed", "a\nb", "a\\nb"},
      {"carriage return", "a\rb", "a\\rb"},
      {"NUL", "a\0b"sv, "a\\0b"},
      {"escape sequence", "\x1b[31mred", "\\u{1b}[31mred"},
      {"other C0", "\x01\x1f", "\\u{1}\\u{1f}"},
      {"DEL", "\x7f", "\\u{7f}"},
      {"C1 controls", "\xC2\x80\xC2\x9B\xC2\x9F", "\\u{80}\\u{9b}\\u{9f}"},
      {"first character past C1 stays", "\xC2\xA0", "\xC2\xA0"},
      {"line separator", "a\xE2\x80\xA8z", "a\\u{2028}z"},
      {"paragraph separator", "\xE2\x80\xA9", "\\u{2029}"},
      // The controls that reorder text: each end of both ranges, and their neighbours, which stay.
      {"left-to-right embedding", "\xE2\x80\xAA", "\\u{202a}"},
      {"right-to-left override", "\xE2\x80\xAE" "evil", "\\u{202e}evil"},
      {"left-to-right isolate", "\xE2\x81\xA6", "\\u{2066}"},
      {"pop directional isolate", "a\xE2\x81\xA9z", "a\\u{2069}z"},
      {"narrow no-break space stays", "\xE2\x80\xAF", "\xE2\x80\xAF"},
      {"word joiner stays", "\xE2\x81\xA0", "\xE2\x81\xA0"},
      {"function application stays", "\xE2\x81\xA1", "\xE2\x81\xA1"},
      {"nominal digit shapes stays", "\xE2\x81\xAA", "\xE2\x81\xAA"},
      {"stray byte", "a\xFFz", "a\xEF\xBF\xBDz"},
      {"cut sequence", "a\xE2\x80", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const DisplayCase& c : cases) {
    EXPECT_EQ(display_text(c.raw), c.shown) << c.what;
  }
}

TEST(DisplayText, AppendsAfterWhatIsThere) {
  std::string out = "Tool: ";
  append_display_text("x\ny", out);
  EXPECT_EQ(out, "Tool: x\\ny");
}

TEST(DisplayText, NoRawControlByteSurvivesAnyByte) {
  // Every single byte and every two-byte sequence: what is shown holds no
  // byte below 0x20 and no DEL, whatever the input.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const char raw[2] = {static_cast<char>(a), static_cast<char>(b)};
      for (char c : display_text(std::string_view(raw, 2))) {
        // Where char is signed, bytes from 0x80 up are negative and would fail the comparison with
        // 0x20.
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(byte >= 0x20 && byte != 0x7F) << a << ' ' << b;
      }
    }
  }
}

}  // namespace
}  // namespace talvane
