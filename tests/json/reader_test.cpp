// The reader decides what the evidence digests are taken over: the class and
// exact double of every number, the characters of every string, which
// duplicate member survives. These tests pin those rules and every failure's
// message and position.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/string_scan.hpp"
#include "talvane/json.hpp"

namespace talvane {
namespace {

using namespace std::string_view_literals;

// These texts are held in the test itself, so a change of wording in the reader fails here. The
// suite test keeps the same wordings in its kMessages set, and a deliberate change has to be made
// in both places.
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedCommaOrBracket = "expected `,` or `]`";
constexpr const char* kExpectedCommaOrBrace = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kOutOfRange = "number out of range";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// `depth` arrays nested inside one another, the innermost empty.
std::string nested_arrays(int depth) { return repeat("[", depth) + repeat("]", depth); }

}  // namespace

// Readable failure output for error comparisons.
void PrintTo(const JsonError& error, std::ostream* out) { *out << error_description(error); }

namespace {

// Equality on doubles treats -0.0 and 0.0 as equal. Comparing the bit patterns keeps them apart
// and also shows a difference of one unit in the last place.
std::uint64_t bits_of(double d) { return std::bit_cast<std::uint64_t>(d); }

// ---------------------------------------------------------------- numbers

struct NumberCase {
  const char* text;
  // Selects which one of the three value fields below is compared. The other two keep their zero
  // defaults and are never looked at by expect_number.
  NumberClass number_class;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double floating_value = 0.0;
  const char* why = "";
};

// This helper and the two after it tie the number class to the matching value field, so a table
// row cannot name one class and fill in the value of another.
NumberCase unsigned_case(const char* text, std::uint64_t value, const char* why) {
  return {text, NumberClass::Unsigned, value, 0, 0.0, why};
}
NumberCase negative_case(const char* text, std::int64_t value, const char* why) {
  return {text, NumberClass::Negative, 0, value, 0.0, why};
}
NumberCase floating_case(const char* text, double value, const char* why) {
  return {text, NumberClass::Floating, 0, 0, value, why};
}

// The ASSERT macros return from this helper alone, not from the calling test, so a wrong class is
// recorded and the caller goes on to its next check. The class is settled before the value is
// read, so the accessor used is the one for the class the value really has.
void expect_number(const JsonValue& value, const NumberCase& expected) {
  ASSERT_TRUE(value.is_number());
  ASSERT_EQ(value.number_class(), expected.number_class);
  switch (expected.number_class) {
    case NumberClass::Unsigned: EXPECT_EQ(value.as_unsigned(), expected.unsigned_value); break;
    case NumberClass::Negative: EXPECT_EQ(value.as_negative(), expected.negative_value); break;
    case NumberClass::Floating:
      // Bitwise, so that -0.0 differs from 0.0 and no rounding slack hides a fault.
      EXPECT_EQ(bits_of(value.as_floating()), bits_of(expected.floating_value))
          << value.as_floating() << " is not " << expected.floating_value;
      break;
  }
}

TEST(JsonReaderNumbers, ClassAndExactValueFollowHowTheNumberIsWritten) {
  // Several expectations depend on the order of the arithmetic. For 18446744073709551616 the
  // significand stops at 1844674407370955161 because the final 6 no longer fits 64 bits, and the
  // dropped digit becomes a factor of ten. As a double the significand rounds up by 103, the
  // product is 2^64 + 1024, and that rounds to 2^64. Where a row says its value is not the nearest
  // double, the hexadecimal constant is the required result, so a more accurate conversion would
  // fail these rows.
  const NumberCase cases[] = {
      unsigned_case("0", 0, "zero is unsigned"),
      unsigned_case("1", 1, "plain integer"),
      unsigned_case("18446744073709551615", std::numeric_limits<std::uint64_t>::max(), "largest unsigned"),
      floating_case("18446744073709551616", 0x1p64, "2^64: the last digit only scales, the number becomes a double"),
      floating_case("18446744073709551616.0", 0x1p64, "a fraction after a long integer continues its significand"),
      floating_case("123456789012345678901234567890", 0x1.8ee90ff6c373ep+96, "long integer: ten digits scale by 1e10"),
      negative_case("-1", -1, "negative integer"),
      negative_case("-9223372036854775808", std::numeric_limits<std::int64_t>::min(), "most negative integer"),
      floating_case("-9223372036854775809", -0x1p63, "below the negative class: minus the nearest double"),
      floating_case("-18446744073709551615", -0x1p64, "unsigned-sized negative is a double"),
      floating_case("-0", -0.0, "minus zero is the double -0.0"),
      floating_case("-0.0", -0.0, "minus zero with fraction"),
      floating_case("0.0", 0.0, "zero with fraction is a double"),
      floating_case("1.0", 1.0, "a fraction makes a double"),
      floating_case("1e0", 1.0, "an exponent makes a double"),
      floating_case("10e-1", 1.0, "ten divided by ten"),
      floating_case("1e2", 100.0, "lower-case exponent"),
      floating_case("1E+2", 100.0, "upper-case exponent with plus"),
      floating_case("100e0", 100.0, "exponent zero"),
      floating_case("-12.5e-1", -1.25, "sign, fraction and negative exponent"),
      floating_case("1e0000000000000000002", 100.0, "leading zeros in the exponent"),
      floating_case("0.1", 0.1, "one tenth is the nearest double"),
      floating_case("3e23", 0x1.fc3842bd1f071p+77, "3 times the tabled 1e23, not the nearest double to 3e23"),
      floating_case("9007199254740993.0", 0x1.0000000000001p+53, "one rounding of the significand, one of the divide"),
      floating_case("1e22", 1e22, "largest exact power of ten"),
      floating_case("1e23", 1e23, "the table holds the double nearest 10^23"),
      floating_case("1e308", 1e308, "largest tabled power"),
      floating_case("1.7976931348623157e308", 0x1.fffffffffffffp+1023, "largest finite double"),
      floating_case("1.00000000000000000000000000009", 1.0, "fraction digits past the significand's room are ignored"),
      floating_case("1.23456789012345678901234567890", 0x1.3c0ca428c59fbp+0, "long fraction"),
      floating_case("2.2250738585072014e-308", 0x1p-1022, "smallest normal double"),
      floating_case("1e-310", 0x0.012688b70e62bp-1022, "subnormal after one divide"),
      floating_case("5e-324", 0x0.0000000000001p-1022, "smallest subnormal: two divides, 1e308 then 1e16"),
      floating_case("1619077e-309", 0x1.1c3d1716e0b4ap-1006, "divides by 1e308 then by 10: not the nearest double"),
      floating_case("1e-400", 0.0, "underflow becomes zero, never an error"),
      floating_case("-1e-400", -0.0, "negative underflow keeps its sign"),
      floating_case("0e400", 0.0, "zero with an exponent past the table"),
      floating_case("0e99999999999", 0.0, "zero with an exponent past 32 bits"),
      floating_case("-0e99999999999", -0.0, "minus zero with an exponent past 32 bits"),
      floating_case("1e-99999999999", 0.0, "negative exponent past 32 bits is zero"),
      floating_case("-5.5e-99999999999", -0.0, "negative number with that exponent is -0.0"),
      floating_case("1e-2147483647", 0.0, "largest negative exponent that fits"),
      floating_case("0.01e-2147483647", 0.0, "exponent saturates at the 32-bit minimum instead of wrapping"),
  };
  for (const NumberCase& c : cases) {
    // The text and its reason are attached to failures inside expect_number as well, whose own
    // line numbers are the same for every row.
    SCOPED_TRACE(std::string(c.text) + ": " + c.why);
    auto top = parse_json(c.text);
    ASSERT_TRUE(top.ok()) << error_description(top.error());
    expect_number(top->root(), c);
    // Inside an array the number ends at a bracket rather than at the end of the text.
    auto inner = parse_json(std::string("[") + c.text + "]");
    ASSERT_TRUE(inner.ok()) << error_description(inner.error());
    ASSERT_EQ(inner->root().elements().size(), 1u);
    expect_number(inner->root().elements()[0], c);
  }
}

TEST(JsonReaderNumbers, EveryTabledPowerScalesTheSignificandOnce) {
  // strtod gives the double nearest each power of ten, an independent source
  // for the table; each number must be one operation with its entry.
  for (int k = 0; k <= 308; ++k) {
    // Built at run time for k from 0 to 308, so 1e0 is included: an exponent of zero must still
    // give a floating number, scaled by 1.
    const double power = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    // The last significand is 2^53 + 1, which no double can hold. It is rounded once on conversion
    // and again by the multiplication or division, so a reader that rounded only once could differ
    // in the last bit.
    for (std::uint64_t significand : {1ull, 7ull, 123456789ull, 9007199254740993ull}) {
      const double scaled_up = static_cast<double>(significand) * power;
      const double scaled_down = static_cast<double>(significand) / power;
      SCOPED_TRACE(std::to_string(significand) + "e+-" + std::to_string(k));
      auto up = parse_json(std::to_string(significand) + "e" + std::to_string(k));
      // The product decides which outcome is due. With k = 308, 1 gives 1e308, which is finite and
      // must be accepted, while 7 gives infinity, which fails this comparison and must be reported
      // as out of range.
      if (scaled_up <= std::numeric_limits<double>::max()) {
        ASSERT_TRUE(up.ok());
        EXPECT_EQ(bits_of(up->root().as_floating()), bits_of(scaled_up));
      } else {
        ASSERT_FALSE(up.ok());
        EXPECT_EQ(up.error().message, kOutOfRange);
      }
      // Dividing never leaves the range of a double. The smallest result here, 1e-308, is
      // subnormal but not zero, so the negative exponents have no error branch.
      auto down = parse_json(std::to_string(significand) + "e-" + std::to_string(k));
      ASSERT_TRUE(down.ok());
      EXPECT_EQ(bits_of(down->root().as_floating()), bits_of(scaled_down));
    }
  }
}

// ---------------------------------------------------------------- failures

struct ErrorCase {
  const char* why;
  // A view rather than a C string, so that a text may contain a NUL byte in the middle.
  std::string_view text;
  const char* message;
  // Lines count from 1 and grow with each line feed the reader has taken.
  std::uint64_t line;
  // The number of bytes taken on the current line, including the offending one. An error on the
  // first byte of a line is therefore column 1, and column 0 means that the last byte taken was a
  // line feed or that nothing was read.
  std::uint64_t column;
};

// Some callers build a text with repeat or nested_arrays, and the view in the case then points
// into a temporary string. That string lives until the end of the full call expression, so such
// cases must be written inside the call and not stored in a table first.
void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(std::string(c.why) + " | text: " + std::string(c.text));
    auto read = parse_json(c.text);
    // A text that is wrongly accepted has no error to inspect, so the helper stops here and the
    // remaining cases of that call are not run.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), (JsonError{c.message, c.line, c.column}))
        << "got " << error_description(read.error());
  }
}

TEST(JsonReaderErrors, EndOfTextWhereMoreIsDue) {
  expect_errors({
      {"empty text", "", kEofValue, 1, 0},
      {"only whitespace, ending after a line feed", "   \n", kEofValue, 2, 0},
      {"all four whitespace bytes", " \t\r\n\t", kEofValue, 2, 1},
      {"after [", "[", kEofList, 1, 1},
      {"after an element", "[1", kEofList, 1, 2},
      {"after an element and space", "[1 ", kEofList, 1, 3},
      {"after a comma in an array", "[1,", kEofValue, 1, 3},
      {"after {", "{", kEofObject, 1, 1},
      {"after a key", "{\"a\"", kEofObject, 1, 4},
      {"after a colon", "{\"a\":", kEofValue, 1, 5},
      {"after a member", "{\"a\":1", kEofObject, 1, 6},
      {"after a comma in an object", "{\"a\":1,", kEofValue, 1, 7},
      {"inside a literal", "tru", kEofValue, 1, 3},
      {"inside a nested literal", "[nul", kEofValue, 1, 4},
      {"after -", "-", kEofValue, 1, 1},
      {"after .", "1.", kEofValue, 1, 2},
      {"after e", "1e", kEofValue, 1, 2},
      {"after the exponent sign", "1E-", kEofValue, 1, 3},
      {"inside a string", "\"abc", kEofString, 1, 4},
      {"inside a key", "{\"ab", kEofString, 1, 4},
      {"right after a backslash", "\"\\", kEofString, 1, 2},
      {"fewer than four digits after \\u", "\"\\u12", kEofString, 1, 5},
      {"fewer than four bytes after \\u, one a quote", "\"\\u12\"", kEofString, 1, 6},
      {"where the second escape of a pair is due", "\"\\uD83D", kEofString, 1, 7},
      {"after the second backslash of a pair", "\"\\uD83D\\", kEofString, 1, 8},
      {"short second escape of a pair", "\"\\uD83D\\uDE0", kEofString, 1, 12},
      {"after an escape, before the closing quote", "\"a\\nb", kEofString, 1, 5},
  });
}

TEST(JsonReaderErrors, OffendingBytesInStructure) {
  expect_errors({
      {"byte-order mark before an object", "\xEF\xBB\xBF{}", kExpectedValue, 1, 1},
      {"leading plus", "+1", kExpectedValue, 1, 1},
      {"leading dot", ".5", kExpectedValue, 1, 1},
      {"capital literal", "True", kExpectedValue, 1, 1},
      {"single quotes", "'a'", kExpectedValue, 1, 1},
      {"comma right after [", "[,1]", kExpectedValue, 1, 2},
      {"second comma", "[1,,2]", kExpectedValue, 1, 4},
      {"closing brace where a member value is due", "{\"a\":}", kExpectedValue, 1, 6},
      {"literal differs in its second letter", "nUll", kExpectedIdent, 1, 2},
      {"literal differs in its last letter", "fals3", kExpectedIdent, 1, 5},
      {"literal cut by a line feed", "{\n\"a\": tru\n}", kExpectedIdent, 3, 0},
      {"key followed by something else", "{\"a\" 1}", kExpectedColon, 1, 6},
      {"array element followed by something else", "[1 2]", kExpectedCommaOrBracket, 1, 4},
      {"literal followed by a letter inside an array", "[truex]", kExpectedCommaOrBracket, 1, 6},
      {"object closed with a bracket", "{\"a\":1]", kExpectedCommaOrBrace, 1, 7},
      {"member followed by another member", "{\"a\":1 \"b\":2}", kExpectedCommaOrBrace, 1, 8},
      {"number as a key", "{1:2}", kKeyMustBeString, 1, 2},
      {"number as a key after a comma", "{\"a\":1,2}", kKeyMustBeString, 1, 8},
      {"trailing comma in an array", "[1,2,]", kTrailingComma, 1, 6},
      {"trailing comma and space in an array", "[1, ]", kTrailingComma, 1, 5},
      {"trailing comma in an object", "{\"a\":1,}", kTrailingComma, 1, 8},
      {"second value at the top level", "1 2", kTrailingCharacters, 1, 3},
      {"literal followed by a letter at the top level", "truex", kTrailingCharacters, 1, 5},
      {"second object", "{}{}", kTrailingCharacters, 1, 3},
      {"no-break space after the value", "{}\xC2\xA0", kTrailingCharacters, 1, 3},
      {"128 arrays", repeat("[", 128), kRecursionLimit, 1, 128},
  });
}

TEST(JsonReaderErrors, OffendingBytesInNumbers) {
  // A malformed number is reported at the byte that breaks it, but a well-formed one that is too
  // large is reported at its last byte: [1e309] gives column 6, not the bracket. An exponent that
  // overflows 32 bits is reported earlier, at the digit that does it. In 1e99999999999 nine digits
  // still fit and the tenth does not, so the column is 2 + 10 = 12 although the text is 13 bytes
  // long.
  expect_errors({
      {"leading zero", "01", kInvalidNumber, 1, 2},
      {"leading zero after minus", "-01", kInvalidNumber, 1, 3},
      {"double zero", "[00]", kInvalidNumber, 1, 3},
      {"minus without digit", "-x", kInvalidNumber, 1, 2},
      {"minus followed by a line feed", "-\n1", kInvalidNumber, 2, 0},
      {"dot without digit", "1.e5", kInvalidNumber, 1, 3},
      {"exponent without digit", "1ex", kInvalidNumber, 1, 3},
      {"exponent sign without digit", "1e+]", kInvalidNumber, 1, 4},
      {"product past the largest double", "1e309", kOutOfRange, 1, 5},
      {"ten times the largest power", "10e308", kOutOfRange, 1, 6},
      {"overflow reported through the last byte of the number", "[1e309]", kOutOfRange, 1, 6},
      {"exponent past the table", "1e400", kOutOfRange, 1, 5},
      {"largest 32-bit exponent", "1e2147483647", kOutOfRange, 1, 12},
      {"exponent part past 32 bits: through the digit that overflowed", "1e99999999999", kOutOfRange, 1, 12},
      {"exponent part past 32 bits with plus", "[5E+2147483648]", kOutOfRange, 1, 14},
      {"long integer's exponent saturates instead of wrapping", "12345678901234567890123e2147483647", kOutOfRange, 1, 34},
  });
}

TEST(JsonReaderErrors, OffendingBytesInStrings) {
  expect_errors({
      {"raw tab", "\"a\tb\"", kControlCharacter, 1, 3},
      {"raw line feed on line 1", "\"a\nb\"", kControlCharacter, 2, 0},
      {"raw carriage return", "\"\r\"", kControlCharacter, 1, 2},
      {"NUL byte", "\"\0\""sv, kControlCharacter, 1, 2},
      {"unit separator in a key", "{\"a\x1F\":1}", kControlCharacter, 1, 4},
      {"control byte after an escape", "\"\\n\x01\"", kControlCharacter, 1, 4},
      {"unknown escape letter", "\"\\x\"", kInvalidEscape, 1, 3},
      {"capital escape letter", "\"\\U0041\"", kInvalidEscape, 1, 3},
      {"escaped single quote", "\"\\'\"", kInvalidEscape, 1, 3},
      {"non-hex in \\u: through the fourth digit", "\"\\uG234\"", kInvalidEscape, 1, 7},
      {"non-hex last digit", "\"\\u123x\"", kInvalidEscape, 1, 7},
      {"non-hex in the second escape of a pair", "\"\\uD83D\\uDE0z\"", kInvalidEscape, 1, 13},
      {"trailing surrogate alone", "\"\\uDE00\"", kLoneSurrogate, 1, 7},
      {"trailing surrogate first, then leading", "\"\\uDC00\\uD800\"", kLoneSurrogate, 1, 7},
      {"leading surrogate then an ordinary escape", "\"\\uD83D\\u0041\"", kLoneSurrogate, 1, 13},
      {"two leading surrogates", "\"ab\\uD800\\uD800\"", kLoneSurrogate, 1, 15},
      {"leading surrogate then the closing quote", "\"\\uD83D\"", kEndOfHexEscape, 1, 8},
      {"leading surrogate then a letter", "\"\\uD83Dx\"", kEndOfHexEscape, 1, 8},
      {"leading surrogate then another escape", "\"\\uD83D\\n\"", kEndOfHexEscape, 1, 9},
  });
}

TEST(JsonReaderErrors, OnlyFourBytesAreWhitespace) {
  // Form feed, vertical tab, no-break space and ideographic space are blank in other settings but
  // must be refused here. The last two take two and three bytes in UTF-8.
  for (std::string_view blank : {"\f"sv, "\v"sv, "\xC2\xA0"sv, "\xE3\x80\x80"sv}) {
    SCOPED_TRACE("blank bytes of length " + std::to_string(blank.size()));
    const std::string b(blank);
    // The expected columns are the same for every blank because the reader fails on its first
    // byte, whatever its length. The message depends on what was due at that point, so one blank
    // gives a different error in each position.
    expect_errors({
        {"after a comma in an object", "{\"a\":1," + b + "\"b\":2}", kKeyMustBeString, 1, 8},
        {"after a member", "{\"a\":1" + b + "}", kExpectedCommaOrBrace, 1, 7},
        {"where a value is due", "[" + b + "1]", kExpectedValue, 1, 2},
        {"before the value", b + "1", kExpectedValue, 1, 1},
        {"after the value", "1" + b, kTrailingCharacters, 1, 2},
    });
  }
}

TEST(JsonReaderErrors, LineAndColumnCountBytesAndOnlyLineFeeds) {
  expect_errors({
      {"carriage returns do not end lines", "\r\r1 x", kTrailingCharacters, 1, 5},
      {"CRLF counts the carriage return on the new line's previous line", "[1,\r\n2 3]", kExpectedCommaOrBracket, 2, 3},
      {"multi-byte characters count their bytes", "\"\xC3\xA9\" x", kTrailingCharacters, 1, 6},
      {"four-byte character in a string on line 3", "[\n\n\"\xF0\x9F\x98\x80\" 1]", kExpectedCommaOrBracket, 3, 8},
      {"end of text just after a line feed", "[1,\n", kEofValue, 2, 0},
      {"error through a line feed", "[1\n\n,\n2 x]", kExpectedCommaOrBracket, 4, 3},
  });
}

// ---------------------------------------------------------------- strings

TEST(JsonReaderStrings, EscapesDecodeToTheirCharacters) {
  struct Case {
    std::string_view text;
    std::string_view expected;
    const char* why;
  };
  // The raw literals hand the backslashes to the reader undecoded, while the expected texts are
  // ordinary literals holding the decoded UTF-8 bytes. For a pair, the low ten bits of both halves
  // are joined and 0x10000 is added: D83D and DE00 give 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600,
  // which is F0 9F 98 80 in UTF-8.
  const Case cases[] = {
      {R"("")", "", "empty"},
      {R"("plain")", "plain", "no escapes"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t", "every short escape"},
      {R"("\u0000")", "\0"sv, "escaped NUL is kept"},
      {R"("a\u0041b")", "aAb", "ASCII escape between plain runs"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9", "two-byte character, either hex case"},
      {R"("\u20AC")", "\xE2\x82\xAC", "three-byte character"},
      {R"("\uFFFF")", "\xEF\xBF\xBF", "largest escape outside the surrogates"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80", "surrogate pair"},
      {R"("\uD800\uDC00")", "\xF0\x90\x80\x80", "smallest pair"},
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF", "largest pair, lower-case hex"},
      {"\"\x7F \xC3\xA9 \xF0\x9F\x98\x80\"", "\x7F \xC3\xA9 \xF0\x9F\x98\x80", "DEL and raw UTF-8 are taken unchanged"},
      {R"("0123456789abcdef\n0123456789abcdef")", "0123456789abcdef\n0123456789abcdef", "long runs around an escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto read = parse_json(c.text);
    ASSERT_TRUE(read.ok()) << error_description(read.error());
    ASSERT_TRUE(read->root().is_string());
    EXPECT_EQ(read->root().as_string(), c.expected);
  }
}

TEST(JsonReaderStrings, SpecialBytesAreFoundAtEveryOffset) {
  // The scan looks at several bytes at once; each kind of byte that ends a
  // plain run must be seen wherever it falls.
  for (int before = 0; before <= 20; ++before) {
    SCOPED_TRACE("bytes before: " + std::to_string(before));
    const std::string lead(static_cast<std::size_t>(before), 'x');
    // Plain bytes after the special one let a scan that missed it run on, and the result would
    // then be visibly wrong.
    const std::string tail = "0123456789";

    auto escaped = parse_json("\"" + lead + "\\t" + tail + "\"");
    ASSERT_TRUE(escaped.ok());
    EXPECT_EQ(escaped->root().as_string(), lead + "\t" + tail);

    // A second string follows directly, so a scan that passed over the first closing quote would
    // reach into it and the first element would not equal the lead.
    auto closed = parse_json("[\"" + lead + "\"," + "\"" + tail + "\"]");
    ASSERT_TRUE(closed.ok());
    EXPECT_EQ(closed->root().elements()[0].as_string(), lead);

    auto control = parse_json("\"" + lead + "\x1F" + tail + "\"");
    ASSERT_FALSE(control.ok());
    // One for the opening quote and one for the control byte itself: with nothing before it, the
    // column is 2.
    EXPECT_EQ(control.error(), (JsonError{kControlCharacter, 1, static_cast<std::uint64_t>(before) + 2}));

    // The two high bytes must count as plain text at any offset. The string then ends unclosed
    // after the quote, the lead and these two bytes, hence the column of before + 3.
    auto unclosed = parse_json("\"" + lead + "\xC3\xA9");
    ASSERT_FALSE(unclosed.ok());
    EXPECT_EQ(unclosed.error(), (JsonError{kEofString, 1, static_cast<std::uint64_t>(before) + 3}));
  }
}

TEST(JsonReaderStrings, WordScanFindsTheSameByteAsTheBytewiseScan) {
  // Long enough to hold several machine words plus a remainder, so both the scan by words and its
  // handling of the last few bytes are exercised.
  std::vector<char> buffer(48);
  for (std::size_t length = 0; length <= buffer.size(); ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::fill(buffer.begin(), buffer.end(), 'a');
        buffer[at] = static_cast<char>(byte);
        const char* begin = buffer.data();
        // The bytewise scan serves as the reference. With a single unusual byte among the letters,
        // each of the 256 values is tried at each place of each length up to 48; the value and
        // place are printed because the two pointers alone say little.
        ASSERT_EQ(detail::find_run_end(begin, begin + length), detail::find_run_end_bytewise(begin, begin + length))
            << "length " << length << ", byte " << byte << " at " << at;
      }
    }
  }
  // Several candidates in one word, and words that mix high bytes with them.
  std::mt19937 random(2024);
  // Chosen around the boundaries of the special bytes. The quote is flanked by ! and #, the
  // backslash has [ just below it, and the space follows directly on the last control byte 0x1F.
  // The bytes from 0x80 up have their high bit set, which word-wise arithmetic could confuse with
  // a match marker.
  const char pool[] = {'"', '\\', '\x1F', '\0', 'a', ' ', '\x7F', '\x80', '\xC3', '\xFF', '!', '#', '[', '\x21'};
  for (int trial = 0; trial < 20000; ++trial) {
    const std::size_t length = random() % buffer.size();
    for (std::size_t i = 0; i < length; ++i) buffer[i] = pool[random() % sizeof pool];
    // Starting anywhere from 0 to length varies the alignment of the first word and includes the
    // empty range, where begin equals end.
    const char* begin = buffer.data() + (length == 0 ? 0 : random() % (length + 1));
    const char* end = buffer.data() + length;
    ASSERT_EQ(detail::find_run_end(begin, end), detail::find_run_end_bytewise(begin, end));
  }
}

// ---------------------------------------------------------------- structure

TEST(JsonReaderStructure, ValuesOfEveryKind) {
  // Whitespace of all four kinds is placed around braces, colons, commas and brackets, so this
  // also checks that it is skipped between tokens.
  auto read = parse_json(" \t\r\n{ \"n\" : null ,\r\n\"t\":true,\"f\":false,\"s\":\"x\",\"a\":[ 1 , [ ] , { } ],\"o\":{\"k\":-2}} \n");
  ASSERT_TRUE(read.ok()) << error_description(read.error());
  const JsonValue& root = read->root();
  ASSERT_TRUE(root.is_object());
  // Asserted before the lookups below, which dereference the result of find without testing it.
  ASSERT_EQ(root.members().size(), 6u);
  EXPECT_TRUE(root.find("n")->is_null());
  EXPECT_TRUE(root.find("t")->as_boolean());
  EXPECT_FALSE(root.find("f")->as_boolean());
  EXPECT_TRUE(root.find("f")->is_boolean());
  EXPECT_EQ(root.find("s")->as_string(), "x");
  const auto elements = root.find("a")->elements();
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(elements[0].as_unsigned(), 1u);
  EXPECT_TRUE(elements[1].is_array());
  EXPECT_TRUE(elements[1].elements().empty());
  EXPECT_TRUE(elements[2].is_object());
  EXPECT_TRUE(elements[2].members().empty());
  EXPECT_EQ(root.find("o")->find("k")->as_negative(), -2);

  for (std::string_view scalar : {"null", "true", "false", "\"s\"", "7"}) {
    EXPECT_TRUE(parse_json(scalar).ok()) << scalar << " alone is a whole text";
  }
}

// Each checked reading gives a value for exactly one kind (and number class)
// and none for every other: a table of one text per kind, each read all ways.
TEST(JsonValueCheckedReadings, GiveAValueOnlyForTheirOwnKind) {
  struct Case {
    const char* text;
    // An empty optional means that this reading must give no value. Since every column is compared
    // for every row, a reading that also answered for another kind would be caught.
    std::optional<bool> boolean;
    std::optional<std::uint64_t> unsigned_value;
    std::optional<std::int64_t> negative;
    std::optional<double> floating;
    std::optional<std::string_view> string;
    std::optional<std::size_t> elements;  // the count
    std::optional<std::size_t> members;   // the count
  };
  // The optional doubles are compared by value, so the -0 row shows that the number is floating
  // but would not notice a lost sign. The bitwise comparison in the number tests covers that.
  const Case cases[] = {
      {"null", {}, {}, {}, {}, {}, {}, {}},
      {"false", false, {}, {}, {}, {}, {}, {}},
      {"true", true, {}, {}, {}, {}, {}, {}},
      {"18446744073709551615", {}, UINT64_MAX, {}, {}, {}, {}, {}},
      {"-3", {}, {}, -3, {}, {}, {}, {}},
      {"2.5", {}, {}, {}, 2.5, {}, {}, {}},
      {"-0", {}, {}, {}, -0.0, {}, {}, {}},
      {R"("café")", {}, {}, {}, {}, "caf\xC3\xA9", {}, {}},
      {R"([1,"a"])", {}, {}, {}, {}, {}, 2, {}},
      {R"({"a":1})", {}, {}, {}, {}, {}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = parse_json(c.text);
    ASSERT_TRUE(read.ok());
    const JsonValue& value = read->root();
    EXPECT_EQ(value.boolean_or_none(), c.boolean);
    EXPECT_EQ(value.unsigned_or_none(), c.unsigned_value);
    EXPECT_EQ(value.negative_or_none(), c.negative);
    EXPECT_EQ(value.floating_or_none(), c.floating);
    EXPECT_EQ(value.string_or_none(), c.string);
    const auto elements = value.elements_or_none();
    // Reduced to a count so that absence and emptiness stay distinct: a missing reading gives
    // nullopt, while an empty array would give 0.
    EXPECT_EQ(elements ? std::optional<std::size_t>(elements->size()) : std::nullopt, c.elements);
    const auto members = value.members_or_none();
    EXPECT_EQ(members ? std::optional<std::size_t>(members->size()) : std::nullopt, c.members);
  }
}

// Copies the keys in the order in which members() yields them, so comparing the result checks
// order, number and spelling at once. The value must be an object.
std::vector<std::string> keys_of(const JsonValue& object) {
  std::vector<std::string> keys;
  for (const JsonMember& member : object.members()) keys.emplace_back(member.key);
  return keys;
}

TEST(JsonReaderStructure, MembersAreOrderedByKeyBytesAndTheLastDuplicateWins) {
  struct Case {
    const char* text;
    std::vector<std::string> keys;
    const char* why;
  };
  // The fourth case separates three possible orders. Signed bytes would put C3 before z, and
  // UTF-16 would put the last key, which begins with D83D, before FF21. Unsigned UTF-8 bytes
  // compare 7A, C3, EF, F0, and this is the order required.
  const Case cases[] = {
      {R"({"b":1,"a":2,"c":3})", {"a", "b", "c"}, "text order is not kept"},
      {R"({"a":1,"B":2})", {"B", "a"}, "upper case sorts before lower case"},
      {R"({"ab":1,"a":2,"":3})", {"", "a", "ab"}, "a prefix comes first"},
      {"{\"\xC3\xA9\":1,\"z\":2,\"\xEF\xBC\xA1\":3,\"\xF0\x9F\x98\x80\":4}",
       {"z", "\xC3\xA9", "\xEF\xBC\xA1", "\xF0\x9F\x98\x80"},
       "unsigned UTF-8 bytes, not UTF-16 order"},
      {R"({"a":1,"a":2})", {"a"}, "duplicate keys leave one member"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto read = parse_json(c.text);
    ASSERT_TRUE(read.ok()) << error_description(read.error());
    EXPECT_EQ(keys_of(read->root()), c.keys);
  }

  struct Duplicate {
    const char* text;
    std::uint64_t a;
    const char* why;
  };
  const Duplicate duplicates[] = {
      {R"({"a":1,"a":2})", 2, "the later value replaces the earlier"},
      {R"({"a":1,"b":0,"a":3,"c":0})", 3, "other members between the duplicates"},
      {R"({"a":1,"\u0061":4})", 4, "keys compare after escapes are decoded"},
      {R"({"a":[1,{"x":2}],"a":5})", 5, "a discarded structure leaves no trace"},
  };
  for (const Duplicate& d : duplicates) {
    SCOPED_TRACE(d.why);
    auto read = parse_json(d.text);
    ASSERT_TRUE(read.ok()) << error_description(read.error());
    ASSERT_NE(read->root().find("a"), nullptr);
    EXPECT_EQ(read->root().find("a")->as_unsigned(), d.a);
  }

  // Being replaced later does not excuse a value from being read and checked, and the first fault
  // in the text is the one reported. In the first case the closing brace is the byte that breaks
  // the literal, at column 15.
  expect_errors({
      {"the later duplicate is invalid", R"({"a":1,"a":tru})", kExpectedIdent, 1, 15},
      {"the earlier duplicate is still read in full", R"({"a":[1,],"a":2})", kTrailingComma, 1, 9},
      {"the earlier duplicate's number is still checked", R"({"a":1e999,"a":2})", kOutOfRange, 1, 10},
  });
}

TEST(JsonReaderStructure, NestingStopsAtTheOpeningOfLevel128) {
  auto deepest = parse_json(nested_arrays(127));
  ASSERT_TRUE(deepest.ok());
  // Walks down through the first elements, counting the root as level 1, until it meets the empty
  // innermost array. This shows that all 127 levels are present in the document and not merely
  // that the text was accepted.
  const JsonValue* level = &deepest->root();
  int depth = 1;
  while (!level->elements().empty()) {
    level = &level->elements()[0];
    ++depth;
  }
  EXPECT_EQ(depth, 127);

  std::string objects;
  // Each piece is five bytes long and opens one object, and the error case with 632 below relies
  // on that length: 126 * 5 = 630, then [ opens level 127 at column 631 and { opens level 128 at
  // 632.
  for (int i = 0; i < 126; ++i) objects += "{\"k\":";
  const std::string mixed_127 = objects + "[]" + repeat("}", 126);
  EXPECT_TRUE(parse_json(mixed_127).ok()) << "objects and arrays count together";

  // Depth is given back as each level closes, so 126-deep siblings inside
  // one array are as good as one.
  const std::string siblings = "[" + nested_arrays(126) + "," + nested_arrays(126) + "," + nested_arrays(126) + "]";
  EXPECT_TRUE(parse_json(siblings).ok());

  // The outer bracket is already level 1, so the last opening bracket of the 127-deep sibling is
  // level 128. Its column is the outer bracket, the 252 bytes of the first sibling, the comma and
  // 127 opening brackets, 381 in all.
  const std::string one_too_deep = "[" + nested_arrays(126) + "," + nested_arrays(127) + "]";
  expect_errors({
      {"128 arrays", nested_arrays(128), kRecursionLimit, 1, 128},
      {"an object opens level 128 (126 objects of 5 bytes, then [ and {)", objects + "[{}]", kRecursionLimit, 1, 632},
      {"level 128 in the second sibling", one_too_deep, kRecursionLimit, 1, 1 + 252 + 1 + 127},
      {"deep text on later lines", "\n\n" + repeat("[", 200), kRecursionLimit, 3, 128},
  });
}

// ---------------------------------------------------------------- reader and documents

TEST(JsonReaderReuse, EachReadStartsAfreshAndTakenDocumentsStayValid) {
  // One reader serves the whole test, so anything left behind by an earlier read, successful or
  // not, would show up in a later one.
  JsonReader reader;
  std::vector<JsonDocument> kept;
  for (int i = 0; i < 200; ++i) {
    // The text differs in length and nesting from one round to the next, so storage that is reused
    // has to cope with both growth and shrinkage. The deepest array nest is 100, and with the two
    // enclosing objects it stays below the limit of 127.
    const std::string line = R"({"id":)" + std::to_string(i) + R"(,"station":"s)" + std::to_string(i) +
                             R"(","params":{"tags":["a\n","b"],"depth":)" + nested_arrays(1 + i % 100) + "}}";
    auto read = reader.read(line);
    ASSERT_TRUE(read.ok()) << error_description(read.error());
    // The extra dereference is needed because read yields a pointer to the root rather than a
    // document. The document itself is handed over by take_document.
    EXPECT_EQ((*read)->find("id")->as_unsigned(), static_cast<std::uint64_t>(i));
    // Rounds 0, 50, 100 and 150 are kept, which gives the four documents expected after the loop.
    // In the other rounds the document is left with the reader and the next read takes its place.
    if (i % 50 == 0) kept.push_back(reader.take_document());
    // A failed read in between leaves no trace in the next one.
    auto failed = reader.read(R"({"id":1,"station":"x", "depth":[[[[)");
    ASSERT_FALSE(failed.ok());
    // The text breaks off inside four open arrays, so objects, strings and arrays are all half
    // built when the read fails. Its length is 35 bytes.
    EXPECT_EQ(failed.error(), (JsonError{kEofList, 1, 35}));
  }
  ASSERT_EQ(kept.size(), 4u);
  // Checked only after the loop, when the reader has gone through many further reads. Element k
  // came from round k * 50, and its strings, including one decoded from an escape, must be
  // unchanged.
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const JsonValue& root = kept[k].root();
    EXPECT_EQ(root.find("id")->as_unsigned(), k * 50);
    EXPECT_EQ(root.find("station")->as_string(), "s" + std::to_string(k * 50));
    EXPECT_EQ(root.find("params")->find("tags")->elements()[0].as_string(), "a\n");
  }

  // After a failed read there is nothing to hand over.
  auto failed = reader.read("[");
  ASSERT_FALSE(failed.ok());
  // The failed read must not leave the previous round's document available either; what is handed
  // over has a null root.
  EXPECT_TRUE(reader.take_document().root().is_null());

  // Taking a document twice gives the second taker nothing.
  ASSERT_TRUE(reader.read("[1]").ok());
  EXPECT_EQ(reader.take_document().root().elements().size(), 1u);
  EXPECT_TRUE(reader.take_document().root().is_null());
}

TEST(JsonReaderReuse, DocumentsNeverReferToTheText) {
  std::string text = R"({"key":"value","list":["x","y\u0041"]})";
  auto read = parse_json(text);
  ASSERT_TRUE(read.ok());
  // The characters are overwritten before the storage is given up, so a string still pointing into
  // the text would most likely read as # marks instead of happening to look right.
  std::fill(text.begin(), text.end(), '#');
  text.clear();
  text.shrink_to_fit();
  const JsonValue& root = read->root();
  EXPECT_EQ(root.members()[0].key, "key");
  EXPECT_EQ(root.find("key")->as_string(), "value");
  // This string contains an escape and had to be decoded, while the key and value above are plain
  // runs that could have been taken straight from the text. Both kinds have to be independent of
  // it.
  EXPECT_EQ(root.find("list")->elements()[1].as_string(), "yA");

  // Moving the document must leave its keys and strings readable through the new owner.
  JsonDocument moved = std::move(read.value());
  EXPECT_EQ(moved.root().find("key")->as_string(), "value");
}

// ---------------------------------------------------------------- error description

TEST(JsonErrorDescription, QuotesTheMessageAndDoublesItsBackslashes) {
  struct Case {
    JsonError error;
    const char* expected;
  };
  // In the description a quote or backslash within the message gains a backslash in front, while
  // the backticks stay as they are. The last row uses the largest 64-bit line number, which a
  // signed conversion on the way to text would print as negative.
  const Case cases[] = {
      {{kEofValue, 1, 0}, R"(Error("EOF while parsing a value", line: 1, column: 0))"},
      {{kControlCharacter, 2, 0},
       R"(Error("control character (\\u0000-\\u001F) found while parsing a string", line: 2, column: 0))"},
      {{kExpectedCommaOrBrace, 12, 345}, "Error(\"expected `,` or `}`\", line: 12, column: 345)"},
      {{"say \"hi\" \\ bye", 18446744073709551615u, 7}, R"(Error("say \"hi\" \\ bye", line: 18446744073709551615, column: 7))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message);
    EXPECT_EQ(error_description(c.error), c.expected);
  }
  // The same description starting from a real parse: the tab is the second byte, and the message's
  // single backslashes come out doubled.
  auto tab = parse_json("\"\t\"");
  ASSERT_FALSE(tab.ok());
  EXPECT_EQ(error_description(tab.error()),
            R"(Error("control character (\\u0000-\\u001F) found while parsing a string", line: 1, column: 2))");
}

}  // namespace
}  // namespace talvane
