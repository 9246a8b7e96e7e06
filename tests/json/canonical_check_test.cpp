// The canonical check held to the canonical rewriter: a text without a
// backslash is confirmed exactly when the rewriter takes it and writes it back
// unchanged, with the same top-level members; a text with one never is.

#include "json/canonical_check.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/canonical_rewrite.hpp"
#include "json/structural_scan.hpp"
#include "support/each_vector_path.hpp"
#include "talvane/json.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane {
namespace {

using detail::CanonicalCheck;

// Checks `text` and holds the verdict and the members to the rewriter's;
// returns the check's verdict.
bool check_agrees(CanonicalCheck& check, std::string_view text) {
  static detail::CanonicalRewriter rewriter;
  std::string rewritten;
  const bool expected =
      text.find('\\') == std::string_view::npos && rewriter.rewrite_object(text, rewritten) && rewritten == text;
  const bool confirmed = check.is_canonical_object(text);
  EXPECT_EQ(confirmed, expected) << (expected ? "not confirmed: " : "confirmed: ") << text;
  if (!confirmed || !expected) return confirmed;
  const auto members = check.members();
  const auto reference = rewriter.members();
  EXPECT_EQ(members.size(), reference.size());
  for (std::size_t i = 0; i < members.size() && i < reference.size(); ++i) {
    EXPECT_EQ(members[i].key, reference[i].key);
    EXPECT_EQ(members[i].key.data(), reference[i].key.data()) << "the key is no view into the text";
    EXPECT_EQ(members[i].text.begin, reference[i].text.begin) << members[i].key;
    EXPECT_EQ(members[i].text.end, reference[i].text.end) << members[i].key;
    EXPECT_EQ(members[i].value.begin, reference[i].value.begin) << members[i].key;
    EXPECT_EQ(members[i].value.end, reference[i].value.end) << members[i].key;
    EXPECT_EQ(members[i].is_string, reference[i].is_string) << members[i].key;
    EXPECT_EQ(members[i].characters, reference[i].characters) << members[i].key;
  }
  return confirmed;
}

std::string nested(int depth) { return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; }

std::string members_in_order(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(1000 + i) + "\":" + std::to_string(i);
  return text + "}";
}

// A realistic entry line as a recorder writing canonical text writes it.
std::string canonical_line(std::uint64_t index, std::uint64_t seed) {
  const std::string line = tools::entry_line(tools::realistic_entry(index, seed), std::string(64, 'c'));
  return canonical_text(parse_json(line)->root());
}

// Every test of the check runs on each way of the byte scan.
class CanonicalCheckOnEachPath : public test::OnEachVectorPath {};
TALVANE_ON_EACH_VECTOR_PATH(CanonicalCheckOnEachPath);

struct Case {
  const char* reason;
  std::string text;
};

TEST_P(CanonicalCheckOnEachPath, ConfirmsTextsThatAreTheirOwnCanonicalText) {
  const Case cases[] = {
      {"an empty object", "{}"},
      {"empty containers and the empty key", R"({"":{},"a":[],"b":[[],{}]})"},
      {"literals", R"({"f":false,"n":null,"t":true})"},
      {"integers of both classes, to the ends of their ranges",
       R"({"n":[-1,-9223372036854775808,-1000000000000000000,-123456789012345678],)"
       R"("u":[0,7,18446744073709551615,9999999999999999999,10000000000000000000,123456789012345678]})"},
      {"decimals written shortest", R"({"d":[728.8,-0.71,0.63,1.0,-0.0,0.0,0.1,123456789012345.6,0.00001]})"},
      {"decimals of more than fifteen digits", R"({"d":[0.30000000000000004,9007199254740994.0,1.2345678901234567]})"},
      {"exponents as the writer writes them", R"({"e":[1e+16,1.5e-7,5e-324,1.7976931348623157e+308,-2.5e+300]})"},
      {"non-ASCII characters", "{\"label\":\"Gr\xC3\xB6\xC3\x9F" "e \xE7\xB7\x9A \xF0\x9F\x98\x80\"}"},
      {"keys ordered by unsigned bytes", "{\"\":0,\"B\":3,\"a\":4,\"aa\":5,\"b\":6,\"~\":2,\"\xC3\xA9\":1}"},
      {"nested keys in order at every level", R"({"a":{"x":[{"a":1,"b":2}],"y":1},"z":"last"})"},
      {"the solidus and DEL as they are", "{\"s\":\"a/b\x7F\"}"},
      {"strings across the 64-byte steps",
       "{\"g\":\"" + std::string(63, 'g') + "\",\"h\":\"" + std::string(130, 'h') + "\"}"},
      {"nesting as deep as the rewriter goes", nested(detail::kRewriteDepthLimit)},
      {"many members in order", members_in_order(200)},
      {"a realistic canonical line", canonical_line(0, 1)},
  };
  CanonicalCheck check;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_TRUE(check_agrees(check, c.text));
  }
}

TEST_P(CanonicalCheckOnEachPath, DeclinesEveryOtherText) {
  const Case cases[] = {
      // Valid texts whose canonical text differs.
      {"a space between tokens", R"({"a": 1})"},
      {"a line feed after the object", "{\"a\":1}\n"},
      {"whitespace before the object", " {\"a\":1}"},
      {"keys out of order", R"({"b":1,"a":2})"},
      {"keys out of order in a nested object", R"({"p":{"y":1,"x":2}})"},
      {"a shorter key after its extension", R"({"ab":1,"a":2})"},
      {"keys out of byte order outside ASCII", "{\"\xC3\xA9\":1,\"~\":2}"},
      {"a trailing zero in a fraction", R"({"d":728.80})"},
      {"an integral decimal with zeros beyond its point zero", R"({"d":[1.00]})"},
      {"an exponent the writer writes in full", R"({"e":1e5})"},
      {"an exponent without its sign", R"({"e":1e21})"},
      {"a capital exponent", R"({"e":1E+21})"},
      {"minus zero written as an integer", R"({"z":-0})"},
      {"a small decimal the writer writes with an exponent", R"({"d":0.000001})"},
      {"an integer too large for 64 bits", R"({"u":18446744073709551616})"},
      {"a negative integer too large for 64 bits", R"({"n":-9223372036854775809})"},
      {"a negative integer of 20 digits", R"({"n":-10000000000000000000})"},
      {"an integer of 20 digits beyond 64 bits", R"({"u":99999999999999999999})"},
      {"more digits than the double keeps", R"({"d":0.30000000000000004441})"},
      // Texts the rewriter leaves to the reader.
      {"a duplicate key", R"({"a":1,"a":2})"},
      {"a duplicate key in a nested object", R"({"p":{"x":1,"x":1}})"},
      {"an escape in a value", R"({"a":"line\nbreak"})"},
      {"an escape that is its own canonical text", R"({"a":"say \"hi\""})"},
      {"an escape in a key", R"({"\u0061":1})"},
      {"nesting deeper than the rewriter goes", nested(detail::kRewriteDepthLimit + 1)},
      {"an array at the top", R"([{"a":1}])"},
      {"a string at the top", R"("text")"},
      // Texts the reader refuses.
      {"an empty text", ""},
      {"a lone brace", "{"},
      {"a lone closing brace", "}"},
      {"a trailing comma in an object", R"({"a":1,})"},
      {"a trailing comma in an array", R"({"a":[1,]})"},
      {"a missing colon", R"({"a"1})"},
      {"a missing comma", R"({"a":[1"b"]})"},
      {"a key that is no string", R"({1:2})"},
      {"a leading zero", R"({"a":01})"},
      {"a lone minus", R"({"a":-})"},
      {"a point without digits", R"({"a":1.})"},
      {"an exponent without digits", R"({"a":1e+})"},
      {"a number out of range", R"({"a":1e+400})"},
      {"a truncated literal at the end", R"({"a":fals})"},
      {"a literal run on", R"({"a":truex})"},
      {"a bracket closing an object", R"({"a":1])"},
      {"a brace closing an array", R"({"a":[1}})"},
      {"an unterminated string", R"({"a":"b})"},
      {"a quotation mark after a string", R"({"a":"b""})"},
      {"trailing characters", R"({"a":1}x)"},
      {"a second object", R"({"a":1}{})"},
      {"a control byte in a string", "{\"a\":\"x\x01y\"}"},
      {"a tab in a string", "{\"a\":\"x\ty\"}"},
      {"a NUL byte in a string", std::string("{\"a\":\"x\0y\"}", 10)},
      // Texts that are not UTF-8.
      {"a broken sequence in a string", "{\"a\":\"\xC3\x28\"}"},
      {"an overlong form in a key", "{\"\xC0\xAF\":1}"},
      {"a lone surrogate encoded in UTF-8 bytes", "{\"a\":\"\xED\xA0\x80\"}"},
      {"a sequence cut short by the closing quotation mark", "{\"a\":\"\xE7\xB7\"}"},
      {"a stray continuation byte in a long string", "{\"a\":\"" + std::string(70, 'x') + "\x80\"}"},
      {"a no-break space after the object", "{\"a\":1}\xC2\xA0"},
  };
  CanonicalCheck check;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_FALSE(check_agrees(check, c.text));
  }
}

// A number is confirmed exactly when it is what the rewriter writes for it.
// Decimals, exponents and integers of many lengths, written in canonical and
// other forms, cover the shortcuts for common numbers and the plain way.
TEST_P(CanonicalCheckOnEachPath, ConfirmsANumberExactlyWhenItIsItsOwnCanonicalText) {
  std::mt19937_64 random(1107);
  CanonicalCheck check;
  int confirmed = 0;
  char text[64];
  for (int trial = 0; trial < 40000; ++trial) {
    const int integer_digits = 1 + static_cast<int>(random() % 20);
    const int fraction_digits = static_cast<int>(random() % 19);
    std::string number = random() % 4 == 0 ? "-" : "";
    for (int i = 0; i < integer_digits; ++i) {
      // Short integer parts are often a lone zero, as below one.
      number += integer_digits == 1 && random() % 2 == 0 ? '0' : static_cast<char>('0' + random() % 10);
    }
    if (fraction_digits != 0) {
      number += '.';
      for (int i = 0; i < fraction_digits; ++i) {
        // Runs of zeros after the point, and some trailing zeros.
        number += random() % 3 == 0 ? '0' : static_cast<char>('0' + random() % 10);
      }
    }
    if (random() % 5 == 0) {
      std::snprintf(text, sizeof text, "e%s%d", random() % 2 ? "+" : "-", static_cast<int>(random() % 400));
      number += text;
    }
    confirmed += check_agrees(check, "{\"n\":" + number + "}");
    // The same value as the writer writes it.
    if (auto read = parse_json(number)) {
      confirmed += check_agrees(check, "{\"n\":" + canonical_text(read->root()) + "}");
    }
    ASSERT_FALSE(::testing::Test::HasFailure()) << number;
  }
  EXPECT_GT(confirmed, 20000) << "too few of the numbers were confirmed for the test to mean much";
}

TEST_P(CanonicalCheckOnEachPath, AgreesOnGeneratedLinesOfEveryShape) {
  // The writer's own text is confirmed exactly when it holds no escape, which
  // the check leaves to the rewriter; this does not lean on the rewriter, so
  // a fault the check shares with it still shows.
  CanonicalCheck check;
  int rich_with_escapes = 0;
  for (std::uint64_t i = 0; i < 2000; ++i) {
    const std::string entry = tools::realistic_entry(i, 11);
    const std::string spaced = tools::entry_line(entry, std::string(64, 'e'));
    const std::string canonical = canonical_text(parse_json(spaced)->root());
    const std::string rich = tools::entry_line(tools::rich_entry(i, 11), std::string(64, 'e'));
    const std::string rich_canonical = canonical_text(parse_json(rich)->root());
    SCOPED_TRACE(rich_canonical);
    ASSERT_EQ(canonical.find('\\'), std::string::npos) << "a realistic line holds no escape";
    ASSERT_TRUE(check_agrees(check, canonical));
    ASSERT_FALSE(check_agrees(check, spaced));
    ASSERT_FALSE(check_agrees(check, rich));
    const bool escapes = rich_canonical.find('\\') != std::string::npos;
    ASSERT_EQ(check_agrees(check, rich_canonical), !escapes);
    rich_with_escapes += escapes;
  }
  EXPECT_GT(rich_with_escapes, 0) << "no rich line held an escape: the test no longer covers them";
}

TEST_P(CanonicalCheckOnEachPath, AgreesWithTheRewriterUnderRandomDamage) {
  // Canonical lines with bytes replaced, dropped, inserted or repeated: many
  // stay canonical (damage inside a string, a digit for a digit), most do not.
  std::mt19937_64 random(4242);
  const char pool[] = {'"', '\\', '{', '}', '[', ']', ',', ':', ' ', '\t', '0', '1', '9', '-', '.', 'e',
                       'E', '+', 'a', 'z', 't', 'n', '\x01', '\x7F', '\x80', '\xC3', '\xA9', '\xED', '\xFF'};
  CanonicalCheck check;
  int confirmed = 0;
  for (int trial = 0; trial < 30000; ++trial) {
    std::string text = canonical_line(random() % 500, 5);
    const int damages = 1 + static_cast<int>(random() % 3);
    for (int d = 0; d < damages && !text.empty(); ++d) {
      const std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0: text[at] = pool[random() % sizeof pool]; break;
        case 1: text.erase(at, 1 + random() % 3); break;
        case 2: text.insert(at, 1, pool[random() % sizeof pool]); break;
        default: text.insert(at, text.substr(at, random() % 12)); break;
      }
    }
    SCOPED_TRACE(text);
    confirmed += check_agrees(check, text);
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
  EXPECT_GT(confirmed, 3000) << "the damage left too few canonical texts for the test to mean much";
  EXPECT_LT(confirmed, 27000) << "the damage left too many texts canonical for the test to mean much";
}

// The first pass looks at 64 bytes per step and pads the last step: strings,
// characters outside ASCII (well-formed or not) and the final brace are put
// at every place in and around the step boundaries by a filler before them.
TEST_P(CanonicalCheckOnEachPath, AgreesWhereverTheBytesFallInTheStepsOfSixtyFourBytes) {
  const std::string_view tails[] = {
      "\",\"b\":\"x\"}",                  // a short string after the filler
      "\",\"b\":\"\xC3\xA9\xE7\xB7\x9A\"}",  // characters of two and three bytes
      "\xF0\x9F\x98\x80\",\"b\":1}",      // a four-byte character ending the filler
      "\",\"b\":\"\xE7\xB7\"}",            // a character cut short
      "\",\"b\":\"\xED\xA0\x80\"}",        // an encoded surrogate
      "\",\"b\":\"\x80\"}",                // a stray continuation byte
      "\",\"b\":\"x\\\"}",                 // a backslash
      "\",\"b\":\"x\x1F\"}",               // a control byte
      "\",\"b\":[1.5,true]}",             // no string after the filler
      "\",\"b\":\"x\"}}",                 // a brace too many
      "\",\"b\":\"x}",                    // a string left open
  };
  CanonicalCheck check;
  int confirmed = 0;
  for (std::size_t filler = 0; filler < 140; ++filler) {
    for (std::string_view tail : tails) {
      const std::string text = "{\"a\":\"" + std::string(filler, 'f') + std::string(tail);
      SCOPED_TRACE(text);
      confirmed += check_agrees(check, text);
      ASSERT_FALSE(::testing::Test::HasFailure());
    }
  }
  EXPECT_EQ(confirmed, 4 * 140);
}

TEST_P(CanonicalCheckOnEachPath, ForgetsTheMembersOfADeclinedText) {
  CanonicalCheck check;
  ASSERT_TRUE(check.is_canonical_object(R"({"a":1,"b":"two"})"));
  EXPECT_EQ(check.members().size(), 2u);
  EXPECT_FALSE(check.is_canonical_object(R"({"a":1,"b":"two"} )"));
  EXPECT_TRUE(check.members().empty());
}

class ByteScanOnEachPath : public test::OnEachVectorPath {};
TALVANE_ON_EACH_VECTOR_PATH(ByteScanOnEachPath);

// The marks of `text` block by block, as the bytewise definition gives them
// for the text padded with a letter.
std::vector<detail::ByteMasks> bytewise_marks(std::string_view text) {
  std::string padded(text);
  padded.resize((text.size() + detail::kScanBlock - 1) / detail::kScanBlock * detail::kScanBlock, 'a');
  std::vector<detail::ByteMasks> marks;
  for (std::size_t at = 0; at < padded.size(); at += detail::kScanBlock) {
    marks.push_back(detail::scan_block_bytewise(padded.data() + at));
  }
  return marks;
}

TEST_P(ByteScanOnEachPath, MarksTheSameBytesAsTheBytewiseScanAtEveryLength) {
  std::mt19937_64 random(64);
  // Mostly plain text with the bytes that matter sprinkled in, at every
  // position: each kind marked, and its neighbours that must not be.
  const char special[] = {'"', '\\', '\x00', '\x09', '\x0A', '\x0D', '\x1F', '\x20', '\x21', '\x7F', '\x80', '\xC3', '\xFF', '['};
  for (int trial = 0; trial < 20000; ++trial) {
    // Each length up to three blocks, in storage of exactly that length, so
    // that a read past the end is caught under AddressSanitizer.
    const std::size_t length = random() % (3 * detail::kScanBlock + 1);
    std::vector<char> text(length);
    for (char& byte : text) byte = random() % 4 == 0 ? special[random() % sizeof special] : 'a';
    const std::string_view view(text.data(), text.size());
    std::vector<detail::ByteMasks> masks((length + detail::kScanBlock - 1) / detail::kScanBlock);
    detail::scan_text(GetParam(), view, masks.data());
    ASSERT_EQ(masks, bytewise_marks(view)) << "trial " << trial << ", length " << length;
  }
}

TEST_P(ByteScanOnEachPath, EveryByteValueAtEveryPositionIsMarkedAsItsKind) {
  char block[detail::kScanBlock];
  for (int value = 0; value < 256; ++value) {
    for (std::size_t at = 0; at < detail::kScanBlock; ++at) {
      std::memset(block, 'a', sizeof block);
      block[at] = static_cast<char>(value);
      detail::ByteMasks masks;
      detail::scan_text(GetParam(), std::string_view(block, sizeof block), &masks);
      ASSERT_EQ(masks, detail::scan_block_bytewise(block)) << value << " at " << at;
    }
  }
}

TEST_P(ByteScanOnEachPath, TheActivePathMarksAWholeTextAndNothingPastItsEnd) {
  ASSERT_EQ(detail::active_vector_path(), GetParam());
  for (std::size_t length : {0u, 1u, 63u, 64u, 65u, 200u}) {
    const std::string text(length, '"');
    std::vector<detail::ByteMasks> masks;
    detail::scan_text(text, masks);
    ASSERT_EQ(masks.size(), (length + 63) / 64);
    std::size_t marked = 0;
    for (const detail::ByteMasks& block : masks) marked += static_cast<std::size_t>(std::popcount(block.quotes));
    EXPECT_EQ(marked, length);
  }
}

TEST(VectorPaths, TheActivePathIsOneTheProcessorRunsAndAForcedOneNeverExceedsIt) {
  EXPECT_TRUE(detail::can_run(detail::active_vector_path()));
  ASSERT_FALSE(detail::runnable_vector_paths().empty());
  EXPECT_EQ(detail::runnable_vector_paths().front(), detail::VectorPath::Portable);
  for (const auto path : {detail::VectorPath::Portable, detail::VectorPath::Sse2, detail::VectorPath::Avx2,
                          detail::VectorPath::Avx512}) {
    const detail::VectorPath before = detail::active_vector_path();
    {
      const detail::ScopedVectorPath forced(path);
      EXPECT_TRUE(detail::can_run(forced.path()));
      EXPECT_LE(forced.path(), path);
      if (detail::can_run(path)) {
        EXPECT_EQ(forced.path(), path);
      }
      EXPECT_EQ(detail::active_vector_path(), forced.path());
    }
    EXPECT_EQ(detail::active_vector_path(), before);
  }
}

}  // namespace
}  // namespace talvane
