// The fast paths of reading and writing canonical text, each held to the plain
// way it stands beside: number texts written from the digits a text gave
// against the shortest-digit search, the sixteen-byte string copy against the
// bytewise scan, the small-object member order and lookup against the sort
// and the binary search, the member-locating writer against the plain writer,
// and the canonical rewriter against reading a text and writing its value.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/arena.hpp"
#include "json/canonical_parts.hpp"
#include "json/canonical_rewrite.hpp"
#include "json/float_text.hpp"
#include "json/json_factory.hpp"
#include "json/number.hpp"
#include "json/string_scan.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"
#include "talvane/utf8.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane {
namespace {

// The plain floating-point text: the shortest-digit search, whatever the value's origin.
std::string shortest_text(double value) {
  // The writer hands back the end of what it wrote, so the string is built from the two pointers
  // and the buffer needs no terminating zero.
  char text[detail::kMaxFloatText];
  return std::string(text, detail::write_float_text(value, text));
}

// The decimal is `significand` times ten to `exponent` and carries no sign, as the significand is
// unsigned. A minus can only come from `value`, so callers pass the same decimal for a double and
// its negation.
std::string text_from_decimal(double value, std::uint64_t significand, std::int32_t exponent) {
  char text[detail::kMaxFloatText];
  return std::string(text, detail::write_float_text_from_decimal(value, significand, exponent, text));
}

// An exponent of 0 gives 1. The product fits 64 bits up to 10^19 and would wrap beyond that; the
// caller here goes up to 17.
std::uint64_t power_of_ten(int exponent) {
  std::uint64_t power = 1;
  for (int i = 0; i < exponent; ++i) power *= 10;
  return power;
}

// ---------------------------------------------------------------- number texts

TEST(FloatTextFromDecimal, AgreesWithTheShortestDigitsForEveryDecimalReadingMakes) {
  // The seed is fixed, so a failing trial comes back on the next run. The same holds for the other
  // random tests below.
  std::mt19937_64 random(20240612);
  for (int trial = 0; trial < 300000; ++trial) {
    // Significands of every length, often with trailing zeros; exponents a
    // little beyond the exactly tabled powers on both sides.
    const int digits = 1 + static_cast<int>(random() % 17);
    // The remainder bounds the length from above only: with `digits` at 3 it lies in 0 to 999, so
    // shorter significands and zero turn up as well.
    std::uint64_t significand = random() % power_of_ten(digits);
    // Clears the last three digits, 1234567 becoming 1234000. A significand below 1000 becomes 0,
    // which puts zero and minus zero among the trials.
    if (random() % 4 == 0) significand = significand / 1000 * 1000;
    // The remainder is made an int before 25 is taken off, since the subtraction in unsigned
    // 64-bit arithmetic would wrap. The exponents run from -25 to 25.
    const auto exponent = static_cast<std::int32_t>(static_cast<int>(random() % 51) - 25);
    double value = 0.0;
    // Where the scaling reports failure there is no double to write, so the trial is passed over
    // rather than counted as a mismatch.
    if (!detail::scale_by_power_of_ten(significand, exponent, value)) continue;
    // Both signs go with one unsigned decimal, which checks that the writer takes the sign from
    // the double. For a significand of 0 the second value is minus zero.
    for (double signed_value : {value, -value}) {
      SCOPED_TRACE(std::to_string(significand) + "e" + std::to_string(exponent));
      ASSERT_EQ(text_from_decimal(signed_value, significand, exponent), shortest_text(signed_value));
    }
  }
}

// The table fixes decimals on either side of each limit, which random trials may miss. Expected
// texts are not spelled out: each row is held to the shortest-digit search, so a change of
// notation in both writers at once would pass here.
TEST(FloatTextFromDecimal, EdgesOfWhatTheDigitsCanBeTrustedFor) {
  const struct {
    const char* description;
    std::uint64_t significand;
    std::int32_t exponent;
  } cases[] = {
      {"the largest significand a double holds exactly", 9007199254740991, -3},
      {"the first significand a double may not hold exactly", 9007199254740993, -3},
      {"fifteen significant digits", 999999999999999, -22},
      {"sixteen significant digits", 1234567890123456, -5},
      {"sixteen digits of which the last is a zero", 1234567890123450, -5},
      {"the largest exact power of ten", 7, 22},
      {"a power of ten that is not exact", 7, 23},
      {"a division by a power of ten that is not exact", 7, -23},
      {"trailing zeros down to a single digit", 1000000000000000, -15},
      {"the double nearest 0.1 + 0.2 written out", 30000000000000004, -17},
      {"an integral value in fixed notation", 123, 0},
      {"the switch to an exponent", 1, 16},
      {"the smallest fixed-notation decimal", 1, -5},
      {"just below it", 99, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    double value = 0.0;
    // Unlike the random test, no row may be skipped: the scaling has to succeed even for 7e23 and
    // 7e-23, whose powers of ten a double cannot hold exactly.
    ASSERT_TRUE(detail::scale_by_power_of_ten(c.significand, c.exponent, value));
    EXPECT_EQ(text_from_decimal(value, c.significand, c.exponent), shortest_text(value));
  }
}

// A mismatch is made in two ways: by moving the double away from its decimal, then by moving the
// decimal away from its double. In both the text must follow the double.
TEST(FloatTextFromDecimal, ADecimalThatIsNotTheDoublesOwnIsNeverTrusted) {
  // The decimal kept beside a double could only disagree with it through a
  // fault; the writer then still writes the double's own text.
  std::mt19937_64 random(99);
  for (int trial = 0; trial < 50000; ++trial) {
    // The significand lies in 1 to 999999999999999, so it is never zero and has at most fifteen
    // digits. With exponents from -22 to 22 the scaling below is required to succeed.
    const std::uint64_t significand = 1 + random() % 999999999999999;
    const auto exponent = static_cast<std::int32_t>(static_cast<int>(random() % 45) - 22);
    double value = 0.0;
    ASSERT_TRUE(detail::scale_by_power_of_ten(significand, exponent, value));
    // The next double upwards is the closest wrong partner for the decimal. The decimal reads back
    // as `value`, so it cannot be the right text for `neighbour`, and a writer that used the
    // digits unchecked would fail here.
    const double neighbour = std::nextafter(value, INFINITY);
    SCOPED_TRACE(std::to_string(significand) + "e" + std::to_string(exponent));
    ASSERT_EQ(text_from_decimal(neighbour, significand, exponent), shortest_text(neighbour));
    // One more in the last digit is the smallest error the decimal can have. From 999999999999999
    // it also steps to sixteen digits.
    ASSERT_EQ(text_from_decimal(value, significand + 1, exponent), shortest_text(value));
  }
}

// A plain decimal as a recorder writes one: optional minus, integer part, point, fraction.
std::string random_plain_decimal(std::mt19937_64& random) {
  std::string text = random() % 3 == 0 ? "-" : "";
  // From 0 to 9 digits. None at all is written as a single 0, and otherwise the first digit is
  // drawn from 1 to 9, because JSON allows no leading zero.
  const int integer_digits = static_cast<int>(random() % 10);
  if (integer_digits == 0) {
    text += '0';
  } else {
    text += static_cast<char>('1' + random() % 9);
    for (int i = 1; i < integer_digits; ++i) text += static_cast<char>('0' + random() % 10);
  }
  text += '.';
  // Half of the texts may have up to seven zeros straight after the point, as in 0.00042, so that
  // the count of digits after the point and the count of significant digits come apart.
  const int leading_zeros = random() % 2 == 0 ? 0 : static_cast<int>(random() % 8);
  // At least one fraction digit is needed for the text to be a JSON number. Up to eighteen take
  // many texts past the fifteen digits the writer will work from, so both of its answers occur.
  const int fraction_digits = 1 + static_cast<int>(random() % 18);
  text.append(static_cast<std::size_t>(leading_zeros), '0');
  for (int i = 0; i < fraction_digits; ++i) text += static_cast<char>('0' + random() % 10);
  // Adds up to three closing zeros, as in 728.800, which the canonical text must not keep.
  if (random() % 3 == 0) text.append(random() % 4, '0');
  return text;
}

TEST(FloatTextOfPlainDecimal, AgreesWithReadingTheNumberAndSearchingItsShortestDigits) {
  std::mt19937_64 random(31337);
  int written_from_digits = 0;
  for (int trial = 0; trial < 300000; ++trial) {
    const std::string text = random_plain_decimal(random);
    SCOPED_TRACE(text);
    Result<JsonDocument, JsonError> read = parse_json(text);
    ASSERT_TRUE(read.ok());
    // The point alone makes the number floating, even where the fraction is all zeros;
    // `as_floating` below depends on it.
    ASSERT_EQ(read->root().number_class(), NumberClass::Floating);
    char out[detail::kMaxFloatText];
    char* end = detail::write_float_text_of_plain_decimal(text, out);
    // A null end means that the writer declined the text. That is allowed in this test, and the
    // table in the next test pins down which texts are declined.
    if (end == nullptr) continue;
    ++written_from_digits;
    ASSERT_EQ(std::string(out, end), shortest_text(read->root().as_floating()));
  }
  // Without this floor a writer that declined all the texts would pass, since the loop skips
  // those. At least a third of the 300000 trials has to be written from digits.
  EXPECT_GT(written_from_digits, 100000) << "the digits were hardly ever used";
}

// Here the choice itself is checked, not only the text: `from_digits` says whether the writer may
// answer. A row that changes sides fails even if the text it would write is right.
TEST(FloatTextOfPlainDecimal, WritesNothingWhereTheDigitsCannotBeTrusted) {
  const struct {
    const char* text;
    bool from_digits;
  } cases[] = {
      {"728.80", true},
      {"-0.71", true},
      {"0.000000000000000000001", true},   // 21 digits after the point
      {"0.0000000000000000000001", true},  // 22
      {"0.00000000000000000000001", false},  // 23: no exact power of ten divides
      {"12345678901234.0", true},            // 15 digits, the last a zero
      {"123456789012345.0", false},          // 16 digits before the zero is dropped
      {"0.0", false},                        // zero is no decimal of digits
      {"-0.000", false},
      {"100.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[detail::kMaxFloatText];
    char* end = detail::write_float_text_of_plain_decimal(c.text, out);
    EXPECT_EQ(end != nullptr, c.from_digits);
    if (end != nullptr) {
      // The expected text comes from the bare double, rebuilt with `JsonValue::floating`, so that
      // the decimal kept from reading cannot feed into both sides of the comparison.
      EXPECT_EQ(std::string(out, end), canonical_text(JsonValue::floating(parse_json(c.text)->root().as_floating())));
    }
  }
}

TEST(ReaderKeptDecimal, CanonicalTextIsTheSameAsForTheBareDouble) {
  // Numbers read from text keep their decimal for the writer; a double made
  // without text has none. Both must write the same text.
  std::mt19937_64 random(4242);
  // The empty exponent stands twice so that two texts in ten, on average, stay without one. The
  // others lie around the exact powers of ten and at both ends of the range of a double.
  const char* const exponents[] = {"", "", "e5", "E-7", "e+22", "e-22", "e23", "e-300", "e308", "e-324"};
  for (int trial = 0; trial < 100000; ++trial) {
    std::string text = random_plain_decimal(random);
    // What remains, such as 123, is floating only if an exponent follows. With the empty exponent
    // it reads as an integer and is skipped below.
    if (random() % 4 == 0) text = text.substr(0, text.find('.'));  // an integer part alone
    text += exponents[random() % std::size(exponents)];
    Result<JsonDocument, JsonError> read = parse_json(text);
    // Drops texts the reader refuses, such as 12.3e308, which is beyond the largest double, and
    // integers. The failed read has to be tested first, as it has no root to ask.
    if (!read || read->root().number_class() != NumberClass::Floating) continue;
    SCOPED_TRACE(text);
    ASSERT_EQ(canonical_text(read->root()), canonical_text(JsonValue::floating(read->root().as_floating())));
  }
}

// ---------------------------------------------------------------- string runs

void expect_copied_run(const char* begin, const char* end) {
  // The bytewise scan gives the reference for both copies. The assertions in this helper leave
  // only the helper, so the caller's loop carries on with the next run after a failure.
  const char* expected_end = detail::find_run_end_bytewise(begin, end);
  // Only bytes inside the run count: a high byte after the one that ended the run must not set the
  // flag. The cast matters where char is signed, since 0x80 would then compare as negative.
  const bool expected_non_ascii =
      std::any_of(begin, expected_end, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  // Exactly the room the copy may use, so that a sanitizer catches a write past it.
  const auto room = static_cast<std::size_t>(end - begin);
  // Runs both implementations on the same input: the one working by words and the default one,
  // labelled "vectors" in the messages.
  for (bool words : {false, true}) {
    std::vector<char> out(room);
    const detail::CopiedRun run =
        words ? detail::copy_plain_run_words(begin, end, out.data()) : detail::copy_plain_run(begin, end, out.data());
    ASSERT_EQ(run.end, expected_end) << (words ? "words" : "vectors");
    ASSERT_EQ(run.non_ascii, expected_non_ascii) << (words ? "words" : "vectors");
    // Only the run itself is compared. What a copy leaves in `out` after the run's end is open, as
    // long as it stays inside the room.
    ASSERT_TRUE(std::equal(begin, expected_end, out.begin())) << (words ? "words" : "vectors");
  }
}

// Lengths up to 40 cover less than one sixteen-byte step, exact multiples and two steps with a
// rest of eight. A length of 0 has no position to vary, so the empty run is met only in the random
// part.
TEST(CopyPlainRun, FindsTheSameEndAsTheBytewiseScanAndCopiesTheRun) {
  std::vector<char> buffer(40);
  for (std::size_t length = 0; length <= buffer.size(); ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        // Refilling the buffer removes the byte set in the round before, so exactly one position
        // differs from 'a'.
        std::fill(buffer.begin(), buffer.end(), 'a');
        buffer[at] = static_cast<char>(byte);
        SCOPED_TRACE("length " + std::to_string(length) + ", byte " + std::to_string(byte) + " at " +
                     std::to_string(at));
        expect_copied_run(buffer.data(), buffer.data() + length);
      }
    }
  }
  // Runs that mix high bytes with special ones, at every alignment.
  std::mt19937 random(77);
  // The order matters: the first five entries are the quotation mark, the backslash, two control
  // bytes and 'a', and the loop below draws from those alone two times in three.
  const char pool[] = {'"', '\\', '\x1F', '\0', 'a', ' ', '\x7F', '\x80', '\xC3', '\xA9', '\xFF', '\x20', '\x21'};
  std::vector<char> text(80);
  for (int trial = 0; trial < 50000; ++trial) {
    const std::size_t length = random() % text.size();
    for (std::size_t i = 0; i < length; ++i) text[i] = pool[random() % (random() % 3 == 0 ? sizeof pool : 5)];
    // The start may equal the length, which gives an empty run. Otherwise it shifts the run
    // against the buffer, so steps begin at varying addresses.
    const std::size_t start = length == 0 ? 0 : random() % (length + 1);
    expect_copied_run(text.data() + start, text.data() + length);
  }
}

// ---------------------------------------------------------------- objects

// An object made the way the reader makes one: members in text order, keys
// held by the arena.
JsonValue object_of(detail::Arena& arena, const std::vector<std::pair<std::string, std::uint64_t>>& members) {
  // The vector lives only for this call while the returned object is used afterwards, with keys
  // lying in `arena`. The caller therefore has to keep the arena alive for as long as it uses the
  // object.
  std::vector<JsonMember> given;
  for (const auto& [key, value] : members) {
    given.push_back({detail::JsonFactory::copy_text(arena, key), JsonValue::unsigned_integer(value)});
  }
  return detail::JsonFactory::object(arena, given);
}

TEST(SmallObjects, MemberOrderAndLookupAgreeWithTheSortedDefinition) {
  // Around the member count at which ordering and lookup switch from simple
  // loops to the library sort and binary search, with duplicate keys.
  std::mt19937 random(5);
  // Keys that are prefixes of each other, such as "param", "params" and "paramsx", test the
  // ordering by length. The five that begin with "timestamp" share their first eight bytes,
  // "timestam", so comparing those alone cannot tell them apart.
  const std::vector<std::string> pool = {"",  "a",  "aa", "ab",   "b",     "B",          "id",   "params",
                                         "p", "é",  "~", "\x7F", "hash",  "timestamp", "ID",   "paramsx",
                                         "z", "zz", "0", "A",    "param", "station",   "type", "layer",
                                         // Long shared prefixes, differing past the first eight bytes,
                                         // also in bytes outside ASCII.
                                         "timestamp_", "timestamp_~", "timestamp_é", "timestamp_~~"};
  for (int trial = 0; trial < 4000; ++trial) {
    detail::Arena arena;
    const std::size_t count = 1 + random() % 40;
    std::vector<std::pair<std::string, std::uint64_t>> given;
    std::map<std::string, std::uint64_t> expected;  // byte order; the last duplicate wins
    for (std::size_t i = 0; i < count; ++i) {
      std::string key = pool[random() % pool.size()];
      // A numeric suffix on about a third of the keys gives large objects more distinct names than
      // the pool holds, while the plain ones keep colliding.
      if (random() % 3 == 0) key += std::to_string(random() % 20);
      // The value is the position in the given order, so it shows which duplicate survived: a, b,
      // a is given as 0, 1, 2 and must end as a with 2 and b with 1.
      given.emplace_back(key, i);
      expected[key] = i;
    }
    const JsonValue object = object_of(arena, given);
    SCOPED_TRACE(std::to_string(count) + " members given");
    // The sizes must match before the walk below, which advances `member` once for each expected
    // key and would otherwise run past the end. `std::map` compares strings as unsigned bytes, so
    // "é" comes after "~" here too.
    ASSERT_EQ(object.members().size(), expected.size());
    auto member = object.members().begin();
    for (const auto& [key, value] : expected) {
      ASSERT_EQ(member->key, key);
      ASSERT_EQ(member->value.as_unsigned(), value);
      const JsonValue* found = object.find(key);
      ASSERT_NE(found, nullptr) << key;
      ASSERT_EQ(found->as_unsigned(), value) << key;
      ++member;
    }
    // The two-byte key "a\0" needs the explicit length, without which the literal would end at the
    // zero. It differs from "a" only by that byte, so a lookup that ignored the length would find
    // the wrong member.
    for (const std::string& absent : {std::string("absent"), std::string("a\0", 2), std::string("~~"), pool[0] + "!"}) {
      if (!expected.contains(absent)) {
        EXPECT_EQ(object.find(absent), nullptr) << absent;
      }
    }
  }
}

// The span has to cover the value of a member of the outermost object only. A key that appears
// deeper, or merely begins the same way, must give no span.
TEST(CanonicalTextLocating, WritesTheSameTextAndFindsTheMembersValue) {
  const struct {
    const char* description;
    const char* json;
    const char* key;
  } cases[] = {
      {"params in the middle", R"({"id":"a","params":{"b":[1,2.50],"a":null},"station":"s"})", "params"},
      {"params first", R"({"params":"x","z":1})", "params"},
      {"params last", R"({"a":1,"params":[]})", "params"},
      {"params absent, one nested deeper", R"({"a":{"params":1},"b":[{"params":2}]})", "params"},
      {"keys that begin like it", R"({"param":1,"paramsx":2,"params ":3})", "params"},
      {"an empty object", "{}", "params"},
      {"an array", R"([{"params":1}])", "params"},
      {"a string", R"("params")", "params"},
      {"the empty key", R"({"":{"":""},"a":0})", ""},
      {"a long entry crossing the writer's chunks", nullptr, "params"},
  };
  // With values of 700, 900 and 600 characters the sought member begins and ends far into the
  // output. The text is built at run time, so its row in the table holds a null pointer in its
  // place.
  std::string long_entry = R"({"id":")" + std::string(700, 'i') + R"(","params":{"s":")" + std::string(900, 'p') +
                           R"("},"z":")" + std::string(600, 'z') + "\"}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string json = c.json != nullptr ? c.json : long_entry;
    Result<JsonDocument, JsonError> read = parse_json(json);
    ASSERT_TRUE(read.ok());
    const JsonValue& value = read->root();
    // Text already in `out` shows that the writer appends and that the span counts from the start
    // of the whole string. For the row with params last, the output is kept{"a":1,"params":[]} and
    // the span runs from 20 to 22.
    std::string out = "kept";
    const std::optional<detail::TextSpan> span = detail::append_canonical_text_locating(value, c.key, out);
    EXPECT_EQ(out, "kept" + canonical_text(value));
    const JsonValue* member = value.find(c.key);
    // The object's own lookup decides whether a span is due. Once both agree, a span being there
    // also means that `member` is not null below.
    ASSERT_EQ(span.has_value(), member != nullptr);
    if (span) {
      EXPECT_EQ(out.substr(span->begin, span->end - span->begin), canonical_text(*member));
    }
  }
}

// ---------------------------------------------------------------- the rewriter

// Rewrites `text` and, when the rewriter takes it, holds it to reading the
// text and writing its value. Returns whether the text was taken.
bool rewrite_agrees(detail::CanonicalRewriter& rewriter, std::string_view text) {
  // Earlier content in `out` serves two checks: a taken text must be appended after it, and a
  // declined one must leave it exactly as it was, whatever had been written before the rewriter
  // gave up.
  const std::string kept = "earlier texts\n";
  std::string out = kept;
  const bool taken = rewriter.rewrite_object(text, out);
  if (!taken) {
    EXPECT_EQ(out, kept) << "a declined text left bytes behind";
    return false;
  }
  EXPECT_TRUE(is_valid_utf8(text)) << "a text that is not UTF-8 was taken";
  Result<JsonDocument, JsonError> read = parse_json(text);
  if (!read) {
    // This function returns a value, so gtest's fatal assertions cannot be used in it. It records
    // the failure and returns before the missing document is touched; the answer is still true,
    // because the text was taken.
    ADD_FAILURE() << "a text the reader refuses was taken: " << error_description(read.error());
    return true;
  }
  const JsonValue& root = read->root();
  EXPECT_TRUE(root.is_object());
  EXPECT_EQ(out, kept + canonical_text(root));
  // The top-level members: each the reader's member, its key and a string's
  // characters decoded as the reader decodes them, where its texts lie.
  EXPECT_EQ(rewriter.members().size(), root.members().size());
  for (const detail::RewrittenMember& member : rewriter.members()) {
    const JsonValue* value = root.find(member.key);
    if (value == nullptr) {
      ADD_FAILURE() << "no member " << member.key;
      continue;
    }
    const std::string value_text = canonical_text(*value);
    // Offsets count from the start of `out`, so the 14 kept bytes are included. For {"a":1} the
    // member's text runs from 15 to 20 and its value from 19 to 20.
    EXPECT_EQ(out.substr(member.value.begin, member.value.end - member.value.begin), value_text) << member.key;
    // The member's text is the canonical key with its quotation marks, the colon and the value,
    // without a comma on either side. The decoded key is written out again for this, since it may
    // need escapes.
    EXPECT_EQ(out.substr(member.text.begin, member.text.end - member.text.begin),
              canonical_text(JsonValue::borrowed_string(member.key)) + ":" + value_text)
        << member.key;
    EXPECT_EQ(member.is_string, value->is_string()) << member.key;
    // For a value that is no string the characters must be empty, so `is_string` is what tells a
    // number from an empty string.
    EXPECT_EQ(member.characters, value->is_string() ? value->as_string() : std::string_view()) << member.key;
  }
  return true;
}

// The object counts as one level and the arrays as the rest: nested(3) is {"a":[[]]}. The depth
// must be at least 2, as 1 leaves the member without a value and 0 would ask for a string of
// negative length.
std::string nested(int depth) { return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; }

TEST(CanonicalRewriter, TakesTheTextsItHandlesAndWritesTheirCanonicalText) {
  // One literal in the table is split after \x9F because the following "e" would otherwise be read
  // as a further hex digit.
  const struct {
    const char* description;
    std::string text;
  } cases[] = {
      {"members out of order at every level",
       R"({"z":{"y":1,"x":[{"b":2,"a":3}]},"a":"first","m":true})"},
      {"empty containers and the empty key", R"({"":{},"a":[],"b":[[],{}]})"},
      {"literals", R"({"t":true,"f":false,"n":null})"},
      {"whitespace of all four kinds", "\t\r\n { \"b\" :\t1 ,\r\n\"a\" : [ 1 , 2 ] } \r\n\t"},
      {"integers of both classes", R"({"u":[0,7,18446744073709551615,123456789012345678],"n":[-1,-9223372036854775808]})"},
      {"integers that become doubles",
       R"({"big":18446744073709551616,"low":-9223372036854775809,"zero":-0,"long":1234567890123456789012})"},
      {"plain decimals", R"({"p":[728.80,-0.71,0.000001,100.50,1.0,0.1,123456789012345.6,1234567890123456.7]})"},
      {"decimals with exponents", R"({"e":[1e5,1E-7,2.5e+3,3e23,1e308,1e-400,0e99999999999,-0.0,0.0,5e-324]})"},
      {"a decimal too long for its digits", R"({"d":0.30000000000000004441,"s":9007199254740993.5})"},
      {"non-ASCII characters", "{\"label\":\"Gr\xC3\xB6\xC3\x9F" "e \xE7\xB7\x9A\xE7\x94\xBB \xF0\x9F\x98\x80\"}"},
      {"keys outside ASCII in byte order", "{\"\xC3\xA9\":1,\"~\":2,\"B\":3,\"a\":4,\"aa\":5,\"b\":6}"},
      {"the solidus and DEL written as they are", "{\"s\":\"a/b\x7F\"}"},
      {"strings longer than a step", "{\"h\":\"" + std::string(100, 'h') + "\",\"g\":\"" + std::string(33, 'g') + "\"}"},
      {"nesting as deep as the rewriter goes", nested(detail::kRewriteDepthLimit)},
      // Strings with escapes: decoded as the reader decodes them, written with
      // the canonical escapes, keys ordered and compared decoded.
      {"every one-letter escape", R"({"a":"\" \\ \/ \b \f \n \r \t"})"},
      {"unicode escapes of every length of character",
       R"({"u":"\u0041\u007f\u0080\u00e9\u07FF\u0800\u2028\uABcd\uFFFF"})"},
      {"unicode escapes of control characters, short forms and six-byte ones",
       R"({"c":"\u0000\u0001\u0008\u0009\u000A\u000c\u000D\u001f\u0022\u005C\u002F"})"},
      {"surrogate pairs", R"({"s":"\ud83d\ude00 \uD800\uDC00 \uDBFF\uDFFF \ud83c\udfa8"})"},
      {"escapes at the start, the end, alone and side by side",
       R"({"a":"\nx","b":"x\n","c":"\t","d":"\"\"\\","e":"\u00e9\u00e9"})"},
      {"an escape after runs longer than a copy step",
       R"({"a":")" + std::string(40, 'x') + R"(\n)" + std::string(17, 'y') + R"(\u00e9)" + std::string(33, 'z') + "\"}"},
      {"escapes between characters outside ASCII",
       "{\"a\":\"\xC3\xA9\\u00e9\xF0\x9F\x98\x80\\ud83d\\ude00\xE2\x82\xAC\"}"},
      {"a backslash that is itself escaped before a u", R"({"a":"\\u0041","b":"\\\u0041"})"},
      {"escapes in keys at every level", R"({"k\u00e9y":{"\"q\"":[{"t\tb":1}]},"\u0000":null})"},
      {"escaped keys out of order", R"({"\u0063":1,"b":2,"\u0061":3})"},
      {"keys in order only as escaped text", R"({"A":1,"\n":2,"\u00e9":3,"z":4})"},
      {"keys that differ only decoded", R"({"\u0061b":1,"a\u0062c":2,"a\t":3})"},
      {"escapes in every top-level string", R"({"id":"r\u00e9c","timestamp":"t\n","station":"ink\tst\u00e4tion","action_type":"edit\/1"})"},
      {"many members in order", [] {
         // Keys run from k100 to k159. Their equal length makes byte order the same as number
         // order, so sixty members arrive sorted and need no reordering.
         std::string text = "{";
         for (int i = 0; i < 60; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(100 + i) + "\":" + std::to_string(i);
         return text + "}";
       }()},
  };
  // One rewriter serves all the rows, so anything left over from one text would show up in the
  // next.
  detail::CanonicalRewriter rewriter;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // Agreement is not enough in this test: a text that is merely declined would be handled
    // correctly by the reader, but fails here.
    EXPECT_TRUE(rewrite_agrees(rewriter, c.text)) << "declined: " << c.text;
  }
}

// Valid and malformed texts get the same answer, so a declined text says nothing about whether it
// is JSON. Each row also checks, through `rewrite_agrees`, that declining leaves the output as it
// was, even when the fault lies at the very end.
TEST(CanonicalRewriter, LeavesToTheReaderEveryTextOutsideWhatItHandles) {
  const struct {
    const char* description;
    std::string text;
  } cases[] = {
      // Valid texts the reader handles instead.
      {"a duplicate key", R"({"a":1,"b":2,"a":3})"},
      {"a duplicate key written once escaped", R"({"a":1,"\u0061":2})"},
      {"a duplicate key escaped two ways, nested", R"({"p":{"\u00e9":1,"x":0,"\u00E9":2}})"},
      {"a duplicate key of a surrogate pair and its raw character",
       "{\"\\ud83d\\ude00\":1,\"\xF0\x9F\x98\x80\":2}"},
      {"a duplicate key in a nested object", R"({"p":{"x":1,"x":1}})"},
      {"a value that is no object", R"([{"a":1}])"},
      {"a string", R"("text")"},
      {"nesting deeper than the rewriter goes", nested(detail::kRewriteDepthLimit + 1)},
      {"more members out of order than it reorders", [] {
         // Forty members from k140 down to k101, each one out of order. Sixty sorted members are
         // taken in the test above, so it is the disorder and not the count that makes the
         // rewriter decline.
         std::string text = "{";
         for (int i = 40; i > 0; --i) text += (i != 40 ? ",\"k" : "\"k") + std::to_string(100 + i) + "\":" + std::to_string(i);
         return text + "}";
       }()},
      // Texts the reader refuses.
      {"an empty text", ""},
      {"whitespace only", " \t"},
      {"a trailing comma in an object", R"({"a":1,})"},
      {"a trailing comma in an array", R"({"a":[1,]})"},
      {"a missing colon", R"({"a" 1})"},
      {"a missing comma", R"({"a":[1 2]})"},
      {"a key that is no string", R"({1:2})"},
      {"a leading zero", R"({"a":01})"},
      {"a lone minus", R"({"a":-})"},
      {"a point without digits", R"({"a":1.})"},
      {"an exponent without digits", R"({"a":1e})"},
      {"a number out of range", R"({"a":1e400})"},
      {"a truncated literal", R"({"a":tru})"},
      {"a literal run on", R"({"a":truex})"},
      {"a control byte in a string", "{\"a\":\"x\x01y\"}"},
      {"a tab in a string", "{\"a\":\"x\ty\"}"},
      {"an unterminated string", R"({"a":"b)"},
      {"a bad escape letter", R"({"a":"\x"})"},
      {"an escape letter in capitals", R"({"a":"\N"})"},
      {"a bad escape in a key", R"({"\a":1})"},
      {"a bad hex digit", R"({"a":"\u00g1"})"},
      {"a quotation mark among the hex digits", R"({"a":"\u12"})"},
      {"the text ending in the hex digits", R"({"a":"\u12)"},
      {"the text ending after a backslash", R"({"a":"\)"},
      {"a lone trailing surrogate", R"({"a":"\ude00"})"},
      {"a lone leading surrogate before a character", R"({"a":"\ud83dx"})"},
      {"a leading surrogate at the end of the string", R"({"a":"\ud83d"})"},
      {"a leading surrogate at the end of the text", R"({"a":"\ud83d)"},
      {"a leading surrogate followed by a one-letter escape", R"({"a":"\ud83d\n"})"},
      {"a leading surrogate followed by a non-surrogate escape", R"({"a":"\ud83d\u0041"})"},
      {"two leading surrogates", R"({"a":"\ud83d\ud83d"})"},
      {"a surrogate pair cut short", R"({"a":"\ud83d\ude0"})"},
      {"a lone leading surrogate in a key", R"({"\ud800":1})"},
      {"a control byte after an escape", "{\"a\":\"\\n\x01\"}"},
      {"a raw tab after an escape", "{\"a\":\"\\u00e9\tx\"}"},
      {"an unterminated object", R"({"a":1)"},
      {"trailing characters", R"({"a":1}x)"},
      {"a no-break space after the object", "{\"a\":1}\xC2\xA0"},
      {"a no-break space before the object", "\xC2\xA0{\"a\":1}"},
      {"a form feed between tokens", "{\"a\":\f1}"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"a\":1}"},
      // Texts that are not UTF-8.
      {"a broken sequence in a string", "{\"a\":\"\xC3\x28\"}"},
      {"an overlong form in a key", "{\"\xC0\xAF\":1}"},
      {"an encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}"},
      {"a stray continuation byte in a long string", "{\"a\":\"" + std::string(40, 'x') + "\x80\"}"},
      {"a broken sequence before an escape", "{\"a\":\"\xC3\x28\\n\"}"},
      {"a broken sequence after an escape", "{\"a\":\"\\n\xC3\x28\"}"},
      {"a sequence cut by an escape", "{\"a\":\"\xC3\\u00a9\"}"},
      {"a stray continuation byte after an escape", "{\"a\":\"\\u00e9\xA9\"}"},
  };
  detail::CanonicalRewriter rewriter;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_FALSE(rewrite_agrees(rewriter, c.text)) << "taken: " << c.text;
  }
}

// Every entry `entry` makes, alone and as a log line with its link, is taken
// and agrees with the reader.
void expect_every_entry_taken(std::string (*entry)(std::uint64_t, std::uint64_t)) {
  // The same rewriter goes through the bare entry and the line made from it in turn, so it meets
  // texts of changing shape. The second argument stays at 7 and only the index varies.
  detail::CanonicalRewriter rewriter;
  for (std::uint64_t i = 0; i < 3000; ++i) {
    const std::string text = entry(i, 7);
    SCOPED_TRACE(text);
    ASSERT_TRUE(rewrite_agrees(rewriter, text));
    ASSERT_TRUE(rewrite_agrees(rewriter, tools::entry_line(text, std::string(64, 'f'))));
  }
}

TEST(CanonicalRewriter, TakesEveryRealisticEntryAndAgreesWithTheReader) {
  expect_every_entry_taken(tools::realistic_entry);
}

TEST(CanonicalRewriter, TakesEveryRichEntryAndAgreesWithTheReader) {
  // Escapes of every kind in keys and values, surrogate pairs, floats of 17
  // digits and with exponents, 64-bit and negative integers, minus zero.
  expect_every_entry_taken(tools::rich_entry);
}

// Lines of `entry` with bytes replaced, dropped or repeated: whatever the
// rewriter takes, the reader must read to the same canonical text.
void expect_agreement_under_damage(std::string (*entry)(std::uint64_t, std::uint64_t), std::uint64_t seed) {
  // The seed comes from the caller, which lets the two kinds of lines be damaged in different ways
  // while each run stays repeatable.
  std::mt19937_64 random(seed);
  // The bytes are those that change how JSON is read: structure, whitespace, parts of numbers and
  // literals, escape letters, hex digits of surrogates, control bytes and broken UTF-8. Random
  // bytes of all values would hit such cases far less often.
  const char pool[] = {'"', '\\', '{', '}', '[', ']', ',', ':', ' ',  '\t', '\r', '\n', '0',    '-',    '.',
                       'e', 'E',  '+', '1', '9', 'n', 't', 'f', 'u',  'a',  '\x01', '\x7F', '\x80', '\xC3', '\xFF',
                       'd', 'D',  '8', 'c', '/', 'b'};
  detail::CanonicalRewriter rewriter;
  int taken = 0;
  for (int trial = 0; trial < 60000; ++trial) {
    std::string text = tools::entry_line(entry(random() % 500, 3), std::string(64, 'a'));
    const int damages = 1 + static_cast<int>(random() % 3);
    for (int d = 0; d < damages; ++d) {
      // The remainder needs a text that is not empty, which the refill at the end of each round
      // provides.
      const std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0: text[at] = pool[random() % sizeof pool]; break;
        case 1: text.erase(at, 1 + random() % 3); break;
        case 2: text.insert(at, 1, pool[random() % sizeof pool]); break;
        // Repeats up to eleven bytes in place, which can double a whole member or a digit.
        // `substr` makes a copy first, so inserting the string into itself is well defined; a
        // length of 0 leaves the text unchanged.
        default: text.insert(at, text.substr(at, random() % 12)); break;
      }
      // Erasing can use up the text, and the next round would then take a remainder by zero.
      if (text.empty()) text = "{";
    }
    SCOPED_TRACE(text);
    if (rewrite_agrees(rewriter, text)) ++taken;
    // `rewrite_agrees` records failures without stopping, so this ends the loop at the first one
    // while its text is still in the trace. The check covers the whole running test: a failure in
    // an earlier call also stops a later call after its first trial.
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
  // Declined texts check little more than that the output was restored. This floor makes sure
  // enough damaged lines are taken and compared with the reader.
  EXPECT_GT(taken, 1000) << "the damage left too few texts for the rewriter to take";
}

TEST(CanonicalRewriter, NeverTakesWhatTheReaderRefusesUnderRandomDamage) {
  {
    // A trace lasts until its block ends, so each call has its own braces and a failure names just
    // the kind of line it came from.
    SCOPED_TRACE("realistic lines");
    expect_agreement_under_damage(tools::realistic_entry, 8080);
  }
  {
    SCOPED_TRACE("rich lines");
    expect_agreement_under_damage(tools::rich_entry, 8081);
  }
}

TEST(CanonicalRewriter, AgreesWithTheReaderOnTheSharedSuite) {
  const std::filesystem::path files = std::filesystem::path(TALVANE_SHARED_TESTDATA) / "json-suite" / "test_parsing";
  // Without the shared files the test is skipped, not failed, so the rest can run where they have
  // not been provided.
  if (!std::filesystem::is_directory(files)) GTEST_SKIP() << "the shared JSON suite is not at " << files;
  detail::CanonicalRewriter rewriter;
  int seen = 0;
  for (const auto& file : std::filesystem::directory_iterator(files)) {
    // Binary mode keeps line endings as they are in the file; text mode on Windows would turn CR
    // LF into LF before the rewriter saw it.
    std::ifstream in(file.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(file.path().filename().string());
    // The result is dropped on purpose: the rewriter may decline any of these files, and what it
    // takes is checked inside the call.
    rewrite_agrees(rewriter, bytes);
    ++seen;
  }
  // A directory that exists but is empty would otherwise pass without one text having been tried.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace talvane
