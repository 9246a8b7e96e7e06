/*
 * Checks the exact bytes that `canonical_text` and `append_canonical_text` write for JSON values,
 * and the number text that `detail::write_float_text` writes for doubles. Most tests build values
 * through a `Values` object and compare the result with a literal or with a text assembled
 * alongside the value; one test parses its input first. The string tests also decode the output
 * again with a strict decoder. The random float tests use `std::to_chars` and `std::from_chars` as
 * a second source for digits, exponent and value. Strings and containers are made with the arena
 * inside `Values`, so that object has to outlive the values taken from it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/arena.hpp"
#include "json/float_text.hpp"
#include "json/json_factory.hpp"
#include "talvane/json.hpp"

namespace talvane {
namespace {

using namespace std::string_literals;

// Builds values the way the reader stores them, with members put in key order.
class Values {
 public:
  JsonValue str(std::string_view utf8) { return detail::JsonFactory::string(arena_, utf8); }

  JsonValue arr(std::initializer_list<JsonValue> elements) {
    // The braced list is passed as pointer and length. Its backing array lives only until the
    // caller's full expression ends, so this view is good for the duration of the call and no
    // longer.
    return detail::JsonFactory::array(arena_, {elements.begin(), elements.size()});
  }

  // Members in the order a text would give them.
  JsonValue obj(std::initializer_list<std::pair<std::string_view, JsonValue>> members) {
    // Pairs are handed on in the order given, without sorting or a check for duplicate keys. For
    // {b, a} the factory receives b, a; the order a, b that the tests expect arises behind that
    // call.
    std::vector<JsonMember> stored;
    for (const auto& [key, value] : members) {
      stored.push_back({detail::JsonFactory::copy_text(arena_, key), value});
    }
    return detail::JsonFactory::object(arena_, stored);
  }

 // Needed where the number of elements is known only at run time: `arr` takes a braced list, so
 // such a test passes its vector to the factory together with this arena.
 detail::Arena& arena() { return arena_; }

 private:
  detail::Arena arena_;
};

constexpr JsonValue kNull{};
// These helpers fix the number class by hand, because the class decides the text: `u(100)` is
// written as 100, but `f(100.0)` as 100.0. `neg` is given only values below zero here.
JsonValue u(std::uint64_t value) { return JsonValue::unsigned_integer(value); }
JsonValue neg(std::int64_t value) { return JsonValue::negative_integer(value); }
JsonValue f(double value) { return JsonValue::floating(value); }

// `expected` is a `std::string`, not a `const char*`, so a row can hold a computed text such as
// one with 300 repeated letters.
struct TextCase {
  const char* description;
  JsonValue value;
  std::string expected;
};

// Uses `EXPECT_EQ`, so a failing row doesn't hide the rows after it, and the trace puts the row's
// description into the failure message.
void expect_texts(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(canonical_text(c.value), c.expected);
  }
}

// The key rows separate three possible orders. "é" starts with byte 0xC3, so it sorts after "~"
// (0x7E) only if bytes compare as unsigned. U+FF5E starts with 0xEF and U+1F600 with 0xF0, so byte
// order puts U+FF5E first; UTF-16 order would reverse them, since the surrogate 0xD83D is below
// 0xFF5E.
TEST(CanonicalText, ContainersAndLiterals) {
  Values v;
  expect_texts({
      {"null, as an absent params writes", kNull, "null"},
      {"true", JsonValue::boolean(true), "true"},
      {"false", JsonValue::boolean(false), "false"},
      {"members given as b, a are written a, b", v.obj({{"b", u(1)}, {"a", u(2)}}), R"({"a":2,"b":1})"},
      {"nested containers, upper-case key first",
       v.obj({{"z", v.arr({JsonValue::boolean(true), kNull, v.str("x")})}, {"A", v.obj({})}}),
       R"({"A":{},"z":[true,null,"x"]})"},
      {"empty array and empty object", v.arr({v.arr({}), v.obj({})}), "[[],{}]"},
      {"single element array", v.arr({u(7)}), "[7]"},
      {"members ordered by unsigned key bytes", v.obj({{"é", u(1)}, {"~", u(2)}, {"B", u(3)}, {"a", u(4)},
                                                        {"aa", u(5)}, {"b", u(6)}}),
       R"({"B":3,"a":4,"aa":5,"b":6,"~":2,"é":1})"},
      {"empty key comes first and is written as two quotes", v.obj({{"a", u(1)}, {"", kNull}}),
       R"({"":null,"a":1})"},
      {"keys differing in case: upper case at the first difference first",
       v.obj({{"ab", u(1)}, {"aB", u(2)}, {"Ab", u(3)}}), R"({"Ab":3,"aB":2,"ab":1})"},
      {"U+FF5E before U+1F600 (byte order, not UTF-16 order)",
       v.obj({{"\U0001F600", u(1)}, {"\uFF5E", u(2)}}), "{\"\uFF5E\":2,\"\U0001F600\":1}"},
      {"keys are escaped like strings", v.obj({{"a\"b", u(1)}, {"\n", u(2)}}), R"({"\n":2,"a\"b":1})"},
      {"an entry with params",
       v.obj({{"id", v.str("a-1")}, {"params", v.obj({{"size", f(2.5)}, {"tags", v.arr({})}})}, {"n", neg(-3)}}),
       R"({"id":"a-1","n":-3,"params":{"size":2.5,"tags":[]}})"},
  });
}

// The row with an inner NUL depends on the `s` suffix: a plain literal would convert to a view
// that ends at the NUL, leaving just "a" to test.
TEST(CanonicalText, Strings) {
  Values v;
  expect_texts({
      {"empty string", v.str(""), "\"\""},
      {"plain letters", v.str("abc"), "\"abc\""},
      {"tab takes the short form, non-ASCII stays raw", v.str("x\ty\u00e9"), "\"x\\ty\xC3\xA9\""},
      {"quotation mark and backslash", v.str("a\"b\\c"), R"("a\"b\\c")"},
      {"0x0B takes the six-byte form", v.str("\x0b"), R"("\u000b")"},
      {"NUL inside a string", v.str("a\0b"s), R"("a\u0000b")"},
      {"solidus and DEL are not escaped", v.str("/\x7f"), "\"/\x7f\""},
      {"U+2028 is written as its UTF-8 bytes", v.str("\u2028"), "\"\xE2\x80\xA8\""},
      {"emoji is written as its UTF-8 bytes", v.str("\U0001F600"), "\"\xF0\x9F\x98\x80\""},
      {"escapes at both ends of the string", v.str("\nmiddle\r"), R"("\nmiddle\r")"},
      {"adjacent escapes", v.str("\"\"\\\\\x01\x1f"), R"("\"\"\\\\\u0001\u001f")"},
      {"a long run after an escape", v.str("\b" + std::string(300, 'x')), "\"\\b" + std::string(300, 'x') + "\""},
  });
}

TEST(CanonicalText, AllControlBytes) {
  Values v;
  std::string controls;
  for (int byte = 0; byte < 0x20; ++byte) controls.push_back(static_cast<char>(byte));
  EXPECT_EQ(canonical_text(v.str(controls)),
            R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
            R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f")");
}

TEST(CanonicalText, PrintableAsciiOtherThanQuoteAndBackslashIsWrittenAsItIs) {
  Values v;
  for (int byte = 0x20; byte <= 0x7F; ++byte) {
    if (byte == '"' || byte == '\\') continue;
    const std::string one(1, static_cast<char>(byte));
    SCOPED_TRACE("byte " + std::to_string(byte));
    EXPECT_EQ(canonical_text(v.str(one)), "\"" + one + "\"");
  }
}

// Undoes the escapes of a canonical string text, accepting only the forms the
// writer may use, so that a wrong or ambiguous escape cannot decode back.
bool decode_canonical_string(std::string_view text, std::string& out) {
  // The size test comes first because `front` and `back` need a non-empty view, and because a lone
  // quotation mark would otherwise count as both the opening and the closing one. `out` is
  // appended to, not cleared, and may hold a partial result when false is returned.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  text = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where `char` is signed and
    // would be refused as control bytes. A bare quotation mark here would mean the string had
    // ended early.
    if (static_cast<unsigned char>(c) < 0x20 || c == '"') return false;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // Moves on to the character after the backslash. A backslash with nothing behind it, as in the
    // three characters "\", is refused before `text[i]` is read.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      case 'u': {
        if (text.substr(i + 1, 2) != "00" || i + 4 >= text.size()) return false;
        const std::string_view hex = text.substr(i + 3, 2);
        // Refuses upper-case digits, since the writer uses lower case, and keeps `std::stoi` away
        // from input it would throw on or read loosely, such as a sign or a space.
        if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
        const int byte = std::stoi(std::string(hex), nullptr, 16);
        // The six-byte form is only for control bytes without a short form.
        if (byte >= 0x20 || byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r') {
          return false;
        }
        out.push_back(static_cast<char>(byte));
        // Leaves i on the last hex digit; the loop's own increment then moves past the escape.
        i += 4;
        break;
      }
      // Also refuses \/, which JSON allows on input but which the canonical form doesn't use.
      default: return false;
    }
  }
  return true;
}

TEST(CanonicalText, RandomStringsDecodeBackAndHoldNoRawControlByte) {
  Values v;
  // A fixed seed with plain remainders gives the same strings on every platform; the results of
  // the standard distributions may differ between libraries.
  std::mt19937_64 random(7);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 39, so the empty string can occur too.
    std::string bytes(random() % 40, '\0');
    // Mostly control bytes, quotes and backslashes, with ASCII letters between.
    for (char& byte : bytes) {
      // Pick 0 gives a control byte, pick 1 a quotation mark, backslash or slash, and picks 2 and
      // 3 a lower-case letter. All are ASCII, so the bytes are valid UTF-8 in any order.
      const auto pick = random() % 4;
      byte = pick == 0 ? static_cast<char>(random() % 0x20)
                       : pick == 1 ? "\"\\/"[random() % 3] : static_cast<char>('a' + random() % 26);
    }
    const std::string text = canonical_text(v.str(bytes));
    SCOPED_TRACE(text);
    std::string decoded;
    // Stops at the first text the decoder refuses, since comparing a partial decode would only add
    // noise.
    ASSERT_TRUE(decode_canonical_string(text, decoded));
    EXPECT_EQ(decoded, bytes);
  }
}

TEST(CanonicalText, Numbers) {
  // Doubles at 2^50 are 0.25 apart, so 2^50 + 0.25 is exact. With 17 digits it may end in .2 or
  // .3, each 0.05 away, and the even digit 2 wins; for 0.75 the choice is .7 or .8, and 8 wins.
  const double two_to_50 = 1125899906842624.0;
  // 1e23 equals 5^23 * 2^23, while doubles of that size are 2^24 apart, so it lies exactly halfway
  // between two of them. Reading it picks the one with the even significand, and `std::nextafter`
  // below starts from that double.
  const double nearest_1e23 = 1e23;
  expect_texts({
      {"unsigned zero", u(0), "0"},
      {"unsigned 9", u(9), "9"},
      {"unsigned 10", u(10), "10"},
      {"unsigned 99", u(99), "99"},
      {"unsigned 100, not 100.0", u(100), "100"},
      {"unsigned 1234567890", u(1234567890), "1234567890"},
      {"largest unsigned", u(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {"negative -1", neg(-1), "-1"},
      {"negative -10", neg(-10), "-10"},
      {"smallest negative", neg(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"floating 1.0", f(1.0), "1.0"},
      {"floating 100.0", f(100.0), "100.0"},
      {"floating 1e15, last integral fixed exponent", f(1e15), "1000000000000000.0"},
      {"floating 0.1", f(0.1), "0.1"},
      {"floating 123.456", f(123.456), "123.456"},
      {"floating 1e15 + 0.5, fractional at exponent 15", f(1000000000000000.5), "1000000000000000.5"},
      {"floating 0.00001, lowest fixed exponent", f(0.00001), "0.00001"},
      {"floating 2.5e-5", f(2.5e-5), "0.000025"},
      {"17 digits at exponent -5, one of the longest texts", f(-1.2345678901234568e-5),
       "-0.000012345678901234568"},
      {"floating 0.0000099 leaves fixed notation", f(0.0000099), "9.9e-6"},
      {"floating 9.999999999999999e-6", f(9.999999999999999e-6), "9.999999999999999e-6"},
      {"floating 1e-6", f(1e-6), "1e-6"},
      {"floating 1.5e-7", f(1.5e-7), "1.5e-7"},
      {"floating 1e-100", f(1e-100), "1e-100"},
      {"floating 9999999999999998, largest fixed", f(9999999999999998.0), "9999999999999998.0"},
      {"floating 2^53", f(9007199254740992.0), "9007199254740992.0"},
      {"floating 1e16 leaves fixed notation", f(1e16), "1e+16"},
      {"floating 1e21 carries the exponent sign", f(1e21), "1e+21"},
      {"floating 1e100", f(1e100), "1e+100"},
      {"floating 1.2345678901234568e+17", f(123456789012345680.0), "1.2345678901234568e+17"},
      {"positive zero", f(0.0), "0.0"},
      {"negative zero", f(-0.0), "-0.0"},
      {"negative -2.5", f(-2.5), "-2.5"},
      {"negative fixed below one", f(-0.001), "-0.001"},
      {"negative with exponent", f(-1e-7), "-1e-7"},
      {"negative largest, one of the longest texts", f(-std::numeric_limits<double>::max()),
       "-1.7976931348623157e+308"},
      {"0.1 + 0.2", f(0.1 + 0.2), "0.30000000000000004"},
      {"largest finite double", f(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
      {"smallest normal double", f(std::numeric_limits<double>::min()), "2.2250738585072014e-308"},
      {"smallest subnormal double", f(std::numeric_limits<double>::denorm_min()), "5e-324"},
      {"largest subnormal double", f(std::nextafter(std::numeric_limits<double>::min(), 0.0)),
       "2.225073858507201e-308"},
      {"2^50 + 0.25: tie between two 17-digit decimals goes to the even digit", f(two_to_50 + 0.25),
       "1125899906842624.2"},
      {"2^50 + 0.75: tie goes to the even digit", f(two_to_50 + 0.75), "1125899906842624.8"},
      {"nearest to 1e23: the exact halfway decimal counts for an even significand", f(nearest_1e23), "1e+23"},
      {"the double above it: odd significand needs 17 digits", f(std::nextafter(nearest_1e23, 1e300)),
       "1.0000000000000001e+23"},
  });
}

// Here values come from `parse_json`, so the rows also fix which number class the reader picks. -0
// becomes a double because an integer can't keep the sign of zero, and 18446744073709551616
// because it is one above the largest unsigned 64-bit value.
TEST(CanonicalText, DependsOnlyOnTheValueReadNotOnHowTheTextWroteIt) {
  const struct {
    const char* description;
    std::string_view input;
    std::string expected;
  } cases[] = {
      {"whitespace and member order are gone", " {\t\"b\" : 1 ,\r\n \"a\" : [ ] }", R"({"a":[],"b":1})"},
      {"escapes are decoded and written by the table", R"("\u00e9\/\u000A\u001F\u0022")",
       "\"\xC3\xA9/\\n\\u001f\\\"\""},
      {"a surrogate pair comes out as its UTF-8 bytes", R"("\ud83d\uDE00")", "\"\xF0\x9F\x98\x80\""},
      {"every floating form of one hundred", "[1e2,1E+2,100e0,100.0,1000e-1]", "[100.0,100.0,100.0,100.0,100.0]"},
      {"the class is kept: 100 stays an integer", "[100,-100,-0,-0.0]", "[100,-100,-0.0,-0.0]"},
      {"integers beyond their class are doubles", "[18446744073709551616,-9223372036854775809]",
       "[1.8446744073709552e+19,-9.223372036854776e+18]"},
      {"the double read for 3e23 is written exactly", "3e23", "2.9999999999999997e+23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto document = parse_json(c.input);
    // Must stop the test on failure, because the next line reads the root through `document`.
    ASSERT_TRUE(document.ok()) << error_description(document.error());
    EXPECT_EQ(canonical_text(document->root()), c.expected);
  }
}

TEST(CanonicalText, DeepNestingIsWrittenCompletely) {
  Values v;
  constexpr int kDepth = 127;  // the deepest a read accepts
  JsonValue value = v.str("bottom");
  std::string expected = "\"bottom\"";
  // Wraps the value from the inside out and grows the expected text in step: level 0 gives
  // [0,"bottom"], level 1 gives {"k":[0,"bottom"]}. The level number in each array makes a lost or
  // swapped level visible.
  for (int level = 0; level < kDepth; ++level) {
    if (level % 2 == 0) {
      value = v.arr({u(static_cast<std::uint64_t>(level)), value});
      expected = "[" + std::to_string(level) + "," + expected + "]";
    } else {
      value = v.obj({{"k", value}});
      expected = "{\"k\":" + expected + "}";
    }
  }
  EXPECT_EQ(canonical_text(value), expected);
}

TEST(CanonicalText, LongTextsKeepEveryByteAcrossBufferBoundaries) {
  // Escapes, numbers and plain runs land on every offset of the writer's
  // internal blocks, and single runs are longer than a block.
  Values v;
  std::vector<JsonValue> elements;
  std::string expected = "[";
  // Lengths 0, 37, 74 and so on up to 1184 give 33 rounds of three elements. As 37 is odd, the
  // start positions drift instead of settling on multiples of a power of two.
  for (std::size_t length = 0; length < 1200; length += 37) {
    if (!elements.empty()) expected += ",";
    std::string bytes(length, 'x');
    bytes.insert(length / 2, "\n\x01");
    elements.push_back(v.str(bytes));
    // Mirrors the insertion at `length / 2`: for length 37 that is 18 letters, the two escapes and
    // 19 letters. The raw literal holds the escapes as eight visible characters, whereas `bytes`
    // holds the two real control bytes.
    expected += "\"" + std::string(length / 2, 'x') + R"(\n\u0001)" + std::string(length - length / 2, 'x') + "\"";
    elements.push_back(f(-1.7976931348623157e308));
    expected += ",-1.7976931348623157e+308";
    elements.push_back(u(18446744073709551615u));
    expected += ",18446744073709551615";
  }
  expected += "]";
  const JsonValue array = detail::JsonFactory::array(v.arena(), elements);
  EXPECT_EQ(canonical_text(array), expected);
}

TEST(CanonicalText, AppendingKeepsWhatTheBufferHeld) {
  Values v;
  const JsonValue entry = v.obj({{"b", v.arr({f(0.5), kNull})}, {"a", v.str("x\ny")}});
  std::string buffer = "previous line\n";
  append_canonical_text(entry, buffer);
  buffer.push_back('\n');
  append_canonical_text(kNull, buffer);
  EXPECT_EQ(buffer, "previous line\n" + canonical_text(entry) + "\nnull");
  // Pins the text itself; the comparison above only shows that appending and `canonical_text`
  // agree, which they would also do if both were wrong in the same way.
  EXPECT_EQ(canonical_text(entry), R"({"a":"x\ny","b":[0.5,null]})");
}

std::string float_text(double value) {
  // The buffer has exactly the promised maximum size. Texts of 24 characters do occur, such as
  // -1.7976931348623157e+308 and -0.000012345678901234568. The length comes from the returned end
  // pointer, so no terminator is needed.
  char text[detail::kMaxFloatText];
  const char* end = detail::write_float_text(value, text);
  return std::string(text, static_cast<std::size_t>(end - text));
}

std::string shortest_scientific(double value) {
  char text[64];
  // Called without a precision, `std::to_chars` writes the fewest digits that still read back to
  // the same double.
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  return std::string(text, written.ptr);
}

// Drops the exponent and the zeros at both ends, so that fixed and scientific texts can be
// compared: 100.0 counts 1, 0.000025 counts 2 and 1.5e-7 counts 2. A text of zeros only counts 0.
std::size_t significant_digits(std::string_view text) {
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  return digits.find_last_not_of('0') - first + 1;
}

// Random bit patterns cover every exponent, subnormals and both signs alike.
std::vector<double> random_finite_doubles(std::size_t count) {
  std::mt19937_64 random(20240611);
  std::vector<double> values;
  // Loops until enough values are kept, because patterns with all exponent bits set are infinities
  // or NaNs and are dropped. The fixed seed gives both callers the same values.
  while (values.size() < count) {
    const double value = std::bit_cast<double>(random());
    if (std::isfinite(value)) values.push_back(value);
  }
  return values;
}

TEST(FloatText, RandomDoublesReadBackToTheSameBitsWithTheShortestDigits) {
  for (double value : random_finite_doubles(200000)) {
    const std::string text = float_text(value);
    SCOPED_TRACE(text);
    ASSERT_LE(text.size(), detail::kMaxFloatText);

    double back = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(read.ec, std::errc{});
    // The whole text must be consumed; otherwise a valid number followed by stray characters would
    // pass.
    ASSERT_EQ(read.ptr, text.data() + text.size());
    // Compares bits because 0.0 == -0.0 holds, and a lost sign on zero would go unnoticed.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value));
    ASSERT_LE(significant_digits(text), significant_digits(shortest_scientific(value)));
  }
}

TEST(FloatText, LayoutFollowsTheDecimalExponent) {
  // An independent view of the same decimal: in the fixed range the text is the
  // shortest fixed form plus ".0" for integral values; outside it, a mantissa
  // with an explicitly signed exponent without leading zeros.
  for (double value : random_finite_doubles(200000)) {
    // Zero has no leading significant digit to give a decimal exponent; both signs of zero are
    // covered in the `Numbers` table.
    if (value == 0) continue;
    const std::string text = float_text(value);
    SCOPED_TRACE(text);
    const double magnitude = std::fabs(value);
    const std::string scientific = shortest_scientific(magnitude);
    // `std::stoi` accepts the sign and the leading zero that `std::to_chars` writes, so 1.5e-07
    // gives -7.
    const int exponent = std::stoi(scientific.substr(scientific.find('e') + 1));
    if (exponent >= -5 && exponent <= 15) {
      char fixed[64];
      const auto written = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
      std::string expected(fixed, written.ptr);
      if (expected.find('.') == std::string::npos) expected += ".0";
      ASSERT_EQ(text, expected);
    } else {
      const std::size_t e = text.find('e');
      ASSERT_NE(e, std::string::npos);
      ASSERT_EQ(text[e + 1], exponent < 0 ? '-' : '+');
      // `std::to_chars` pads the exponent to at least two digits, as in 1e-07, so its text can't
      // be compared directly; the parts are checked one by one instead.
      ASSERT_NE(text[e + 2], '0');
      ASSERT_EQ(std::stoi(text.substr(e + 1)), exponent);
      // The decimal point must be there exactly when there is more than one digit: 1e-7 but
      // 1.5e-7.
      ASSERT_EQ(text.find('.') == std::string::npos, significant_digits(text) == 1);
    }
  }
}

// `std::nextafter` moves by one double, so these rows sit as close to the limits as possible.
// 0.00001 itself is fixed and its lower neighbour has exponent -6; 1e16 itself has an exponent,
// while its lower neighbour, 2 less, is still fixed.
TEST(FloatText, FixedNotationBoundaries) {
  const struct {
    const char* description;
    double value;
    const char* expected;
  } cases[] = {
      {"just below 0.00001", std::nextafter(0.00001, 0.0), "9.999999999999999e-6"},
      {"just above 0.00001", std::nextafter(0.00001, 1.0), "0.000010000000000000003"},
      {"just below 1e16", std::nextafter(1e16, 0.0), "9999999999999998.0"},
      {"just above 1e16", std::nextafter(1e16, 1e300), "1.0000000000000002e+16"},
      {"one", 1.0, "1.0"},
      {"just below one", std::nextafter(1.0, 0.0), "0.9999999999999999"},
      {"just above one", std::nextafter(1.0, 2.0), "1.0000000000000002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(float_text(c.value), c.expected);
  }
}

}  // namespace
}  // namespace talvane
