// The action log's file form: which lines there are, which are blank, which
// entries they give, and that a log read in blocks cut anywhere gives exactly
// what the whole text gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/log_lines.hpp"
#include "evidence/split_action_log.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"
#include "verify/log_pipeline.hpp"

namespace talvane {
namespace {

using Lines = std::vector<std::string>;

// Drains a LogLines over the text and copies its lines into strings. Numbering and the final count
// are checked on the way, so each case of the table below tests them along with the splitting.
Lines lines_of(std::string_view text) {
  Lines lines;
  detail::LogLines log_lines(text);
  while (std::optional<detail::LogLine> line = log_lines.next()) {
    // This must run before the line is appended: lines.size() is then the number of lines already
    // taken, so the first line is held to 0 + 1 = 1.
    EXPECT_EQ(line->number, lines.size() + 1) << "numbered from 1, blank lines counted";
    lines.emplace_back(line->text);
  }
  EXPECT_EQ(log_lines.count(), lines.size());
  return lines;
}

TEST(LogLines, SplitAtLineFeedsDroppingOneCarriageReturnBeforeEach) {
  struct Case {
    const char* description;
    std::string_view text;
    Lines expected;
  };
  // One carriage return goes only when a line feed follows it directly: "a\r\r\n" gives "a\r", and
  // "a\nb\r" gives "a" and "b\r". In "\n\r\n\n" each of the three feeds ends a line of its own,
  // the second after dropping its carriage return, hence three empty lines.
  const Case cases[] = {
      {"an empty text has no lines", "", {}},
      {"a line without a line feed", "a", {"a"}},
      {"a final line feed adds no empty line", "a\n", {"a"}},
      {"a carriage return before the feed goes with it", "a\r\nb\r\n", {"a", "b"}},
      {"of two carriage returns one stays", "a\r\r\n", {"a\r"}},
      {"an unterminated last line keeps its carriage return", "a\nb\r", {"a", "b\r"}},
      {"a lone carriage return is a line", "\r", {"\r"}},
      {"a carriage return inside a line stays", "a\rb\n", {"a\rb"}},
      {"empty lines are lines", "\n\r\n\n", {"", "", ""}},
      {"a last line after empty ones", "\n\nz", {"", "", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(lines_of(c.text), c.expected);
  }
}

/// The UTF-8 form of a code point (not a surrogate).
std::string utf8_of(std::uint32_t cp) {
  std::string out;
  // The ranges are tested in rising order, each branch relying on the earlier ones having failed.
  // U+0085 takes the two-byte branch: 0x85 >> 6 is 2 and 0x85 & 0x3F is 5, giving C2 85.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // The lead byte takes the top four bits and each continuation byte six. U+20AC gives E2 82 AC.
    // A surrogate would also land here and yield bytes that are not valid UTF-8, so callers must
    // leave surrogates out.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

TEST(BlankLines, AreExactlyTheLinesOfWhiteSpaceCharacters) {
  // These are the characters with the Unicode White_Space property. The line feed belongs here
  // although LogLines ends a line at it, because is_blank_line is called directly on each
  // character.
  const std::vector<std::uint32_t> white_space = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680,
                                                  0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                                  0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F,
                                                  0x205F, 0x3000};
  // Every character alone, and after a space so that it is not only judged as a first character.
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates have no UTF-8 form, and utf8_of does not reject them.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    bool expected = std::find(white_space.begin(), white_space.end(), cp) != white_space.end();
    std::string alone = utf8_of(cp);
    // A fatal assertion stops at the first wrong character; otherwise one mistake in a range could
    // print failures for a large part of more than a million code points.
    ASSERT_EQ(detail::is_blank_line(alone), expected) << "U+" << std::hex << cp;
    ASSERT_EQ(detail::is_blank_line(" " + alone), expected) << "space, U+" << std::hex << cp;
  }
}

TEST(BlankLines, MixedWhiteSpaceIsBlankAndAnythingElseIsNot) {
  struct Case {
    const char* description;
    std::string_view line;
    bool blank;
  };
  // The NUL case gives its length explicitly, since a string_view made from the bare literal would
  // stop at the NUL and be the empty line, which is blank. The literal with a value among white
  // space is split after \xA0 because a hex escape would otherwise take the following 0 as another
  // digit.
  const Case cases[] = {
      {"the empty line", "", true},
      {"ASCII white space of every kind", " \t\v\f\r", true},
      {"no-break spaces and ideographic spaces", "\xC2\xA0\xE3\x80\x80\xC2\xA0", true},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", true},
      {"the byte-order mark is not white space", "\xEF\xBB\xBF", false},
      {"a zero-width space is not white space", "\xE2\x80\x8B", false},
      {"a value among white space", " \xC2\xA0" "0 ", false},
      {"a NUL byte", std::string_view("\0", 1), false},
      // Never met after the UTF-8 check, but must be judged safely all the same.
      {"a no-break space cut short", "\xC2", false},
      {"an ideographic space cut short", " \xE3\x80", false},
      {"a stray continuation byte", "\xA0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(detail::is_blank_line(c.line), c.blank);
  }
}

// Comparing canonical texts leaves out spacing and key order, so {"b": 1, "a" : [ ] } is expected
// as {"a":[],"b":1}. The order of the entries themselves still counts.
std::vector<std::string> canonical_texts(const std::vector<JsonDocument>& entries) {
  std::vector<std::string> texts;
  for (const JsonDocument& entry : entries) texts.push_back(canonical_text(entry.root()));
  return texts;
}

// Compares field by field without stopping, so a failure shows which of message, line and column
// differ.
void expect_error(const JsonError& actual, const JsonError& expected) {
  EXPECT_EQ(actual.message, expected.message);
  EXPECT_EQ(actual.line, expected.line);
  EXPECT_EQ(actual.column, expected.column);
}

TEST(SplitActionLog, GivesOneEntryForEachNonBlankLine) {
  struct Case {
    const char* description;
    std::string_view text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"an empty log", "", {}},
      {"line feeds, spaces, tabs and carriage returns only", "\n\n \t\r\n\r\n\t", {}},
      {"vertical tab, form feed, no-break space and ideographic space lines", "\v\n\f\n\xC2\xA0\n\xE3\x80\x80\n",
       {}},
      {"a last line without a line feed", "{\"id\":\"a\"}\n{\"id\":\"b\"}", {R"({"id":"a"})", R"({"id":"b"})"}},
      {"Windows line ends", "{\"id\":\"a\"}\r\n{\"id\":\"b\"}\r\n", {R"({"id":"a"})", R"({"id":"b"})"}},
      {"a kept carriage return is JSON white space", "{\"id\":\"a\"}\r\r\n", {R"({"id":"a"})"}},
      {"JSON white space around the value", "  {\"b\": 1, \"a\" : [ ] }\t\r\n", {R"({"a":[],"b":1})"}},
      {"blank lines between entries are skipped", "\n[1]\n \xE2\x80\x83 \n\n[2]\n\n", {"[1]", "[2]"}},
      {"entries of every kind count", "1\n\"s\"\n[true]\nnull\n-2\n", {"1", "\"s\"", "[true]", "null", "-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Result<std::vector<JsonDocument>, JsonError> entries = split_action_log(c.text);
    // Fatal, because the entries are dereferenced next and exist only on success.
    ASSERT_TRUE(entries.ok()) << entries.error().message;
    EXPECT_EQ(canonical_texts(*entries), c.expected);
  }
}

TEST(SplitActionLog, ReportsTheFirstInvalidLineAsIfItWereTheWholeText) {
  struct Case {
    const char* description;
    std::string_view text;
    JsonError expected;
  };
  // The expected line is 1 in every case, even where the fault is on the log's fifth line, because
  // each line is parsed as a text of its own. Columns count from 1 within that line: {"id":"a"}
  // fills columns 1 to 10, so what trails it is at 11, and in {"a":tru} the brace that cuts the
  // word short is at 9.
  const Case cases[] = {
      {"an object followed by a no-break space", "{\"id\":\"a\"}\xC2\xA0\n", {"trailing characters", 1, 11}},
      {"an object preceded by a no-break space", "\xC2\xA0{\"id\":\"a\"}\n", {"expected value", 1, 1}},
      {"a leading byte-order mark", "\xEF\xBB\xBF{}\n", {"expected value", 1, 1}},
      {"a line of a byte-order mark alone", "{}\n\xEF\xBB\xBF\n", {"expected value", 1, 1}},
      // The column of an error at the end of the line shows how many carriage returns it kept.
      {"one carriage return before the line feed is removed", "[1,\r\n", {"EOF while parsing a value", 1, 3}},
      {"of two carriage returns one is kept", "[1,\r\r\n", {"EOF while parsing a value", 1, 4}},
      {"an unterminated last line keeps its carriage return", "[0]\n[1,\r", {"EOF while parsing a value", 1, 4}},
      // Lines one, two and four are valid or blank; the fourth non-blank line, also
      // invalid, would give another message.
      {"the third non-blank line", "{\"n\":1}\n\n[2]\n \t\n{\"a\":tru}\n{\n", {"expected ident", 1, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    Result<std::vector<JsonDocument>, JsonError> entries = split_action_log(c.text);
    ASSERT_FALSE(entries.ok());
    expect_error(entries.error(), c.expected);
  }
}

// ---- Streaming ----------------------------------------------------------

/// What reading a log found: the entries handed on and the failures kept.
struct Scan {
  // Canonical texts, in log order. Entries found before a failure stay here beside it.
  std::vector<std::string> entries;
  // Independent of invalid_utf8: a log can have both an invalid line and, further on, invalid
  // UTF-8.
  std::optional<JsonError> invalid_entry;
  bool invalid_utf8 = false;
  friend bool operator==(const Scan&, const Scan&) = default;
};

// Lets GoogleTest print a readable Scan when a comparison fails; it must stay in the namespace of
// Scan to be found.
std::ostream& operator<<(std::ostream& out, const Scan& scan) {
  out << "{entries:";
  for (const std::string& entry : scan.entries) out << ' ' << entry;
  if (scan.invalid_entry) {
    out << ", invalid entry: " << scan.invalid_entry->message << " at " << scan.invalid_entry->column;
  }
  return out << (scan.invalid_utf8 ? ", invalid UTF-8}" : "}");
}

/// Scans `text` whole.
Scan scan(std::string_view text) {
  JsonReader reader;
  Scan found;
  // Failures are collected here instead of being returned, so they are read only after the whole
  // text has been passed through.
  detail::LogLineFaults faults;
  detail::read_log_entries(reader, text, detail::LineUtf8::Check, faults,
                           [&found](const JsonValue& entry) { found.entries.push_back(canonical_text(entry)); });
  found.invalid_entry = faults.invalid_entry;
  found.invalid_utf8 = faults.invalid_utf8;
  return found;
}

/// Passes `text` through the log pass of a verification, fed in pieces of
/// `piece_size` bytes and cut into blocks of about `block_target` bytes, and
/// holds what it finds to `expected`: the same failure, or the same entries
/// (their count, and the digest of their canonical texts joined).
void expect_pass_finds(std::string_view text, std::size_t piece_size, std::size_t block_target, unsigned workers,
                       const Scan& expected) {
  detail::LogPipeline pass("", workers, block_target);
  // substr shortens the last piece to what is left: 10 bytes in pieces of 7 are fed as 7 and 3. An
  // empty text feeds nothing and goes straight to finish. A piece_size of 0 would never end the
  // loop.
  for (std::size_t at = 0; at < text.size(); at += piece_size) pass.feed(text.substr(at, piece_size));
  pass.finish();
  EXPECT_FALSE(pass.out_of_memory());
  EXPECT_EQ(pass.invalid_utf8(), expected.invalid_utf8);
  // Invalid UTF-8 anywhere outranks an invalid line, whichever block found it.
  if (expected.invalid_utf8) return;
  // Compares the optionals themselves, so an error reported for a valid log fails as surely as a
  // missing or different one.
  EXPECT_EQ(pass.invalid_entry(), expected.invalid_entry);
  if (expected.invalid_entry) return;
  std::string joined;
  // The line feed goes between entries only. A canonical JSON text is never empty, so joined is
  // empty just before the first entry; {"a":1} and [2] are hashed as {"a":1}, a line feed, then
  // [2].
  for (const std::string& entry : expected.entries) joined += (joined.empty() ? "" : "\n") + entry;
  const LogFindings findings = pass.findings();
  EXPECT_EQ(findings.entry_count, expected.entries.size());
  EXPECT_EQ(findings.log_hash, digest_text(joined));
}

// One expected result serves the whole-text scan, the pipeline at each block size and, for valid
// UTF-8, split_action_log, which ties the three to each other.
struct StreamCase {
  const char* description;
  std::string_view text;
  Scan expected;
};

// An invalid line ends parsing but not the UTF-8 check, while invalid UTF-8 ends parsing too:
// after the cut "\xC3" the line {bad leaves no invalid entry. Lines before the failure remain
// expected as entries, such as {"n":1} and [2] ahead of {"a":tru}.
const StreamCase kStreamCases[] = {
    {"entries and blank lines of every kind",
     "\n  \t\r\n{\"id\":\"a\"}\r\n\v\f\n\xC2\xA0\xE3\x80\x80\r\n\xE2\x80\xA9\n[1,\"\xC3\xA9\"]\n",
     {{R"({"id":"a"})", "[1,\"\xC3\xA9\"]"}, std::nullopt, false}},
    {"multi-byte characters that any block boundary may cut",
     "[\"\xE2\x82\xAC\xF0\x9F\x98\x80\"]\r\n\xE3\x80\x80\r\n{\"\xF0\x9F\x98\x80\":1}",
     {{"[\"\xE2\x82\xAC\xF0\x9F\x98\x80\"]", "{\"\xF0\x9F\x98\x80\":1}"}, std::nullopt, false}},
    {"an unterminated last line ending in a carriage return", "{\"a\":1}\n[2]\r", {{R"({"a":1})", "[2]"}, std::nullopt, false}},
    {"carriage returns before and inside line ends", "[1,\r\r\n[2]\n", {{}, JsonError{"EOF while parsing a value", 1, 4}, false}},
    {"no entry is handed on after an invalid line",
     "{\"n\":1}\n\n[2]\n \t\n{\"a\":tru}\n{\"n\":4}\n",
     {{R"({"n":1})", "[2]"}, JsonError{"expected ident", 1, 9}, false}},
    {"invalid UTF-8 after an invalid line is still found",
     "{\"a\":tru}\n{\"n\":2}\n\"\xFF\"\n",
     {{}, JsonError{"expected ident", 1, 9}, true}},
    {"no line is parsed after invalid UTF-8", "[0]\n\"\xC3\"\n{bad\n[3]\n", {{"[0]"}, std::nullopt, true}},
    {"invalid UTF-8 in an unterminated last line", "{\"a\":1}\n\"\xED\xA0\x80\"", {{R"({"a":1})"}, std::nullopt, true}},
    {"a sequence cut short by a line feed", "[\"\xE2\x82\n\xAC\"]\n", {{}, std::nullopt, true}},
    {"an empty log", "", {}},
    {"white space only", "\r\n\r\n  \n\r", {}},
};

// Pieces of one byte separate each carriage return from its line feed and split every multi-byte
// character; 64 takes the shorter texts in a single piece.
constexpr std::size_t kBlockSizes[] = {1, 2, 3, 7, 64};

TEST(StreamedLog, BlocksCutAnywhereFindWhatTheWholeTextFinds) {
  for (const StreamCase& c : kStreamCases) {
    SCOPED_TRACE(c.description);
    // Holds the whole-text scan to the table first, so a wrong expectation shows up apart from a
    // fault in cutting blocks.
    EXPECT_EQ(scan(c.text), c.expected);
    for (std::size_t block_size : kBlockSizes) {
      // The number of workers must not change the findings or which invalid line is reported, so
      // each block size runs with both.
      for (const unsigned workers : {0U, 2U}) {
        SCOPED_TRACE(::testing::Message() << "pieces and blocks of " << block_size << ", " << workers << " workers");
        expect_pass_finds(c.text, block_size, block_size, workers, c.expected);
      }
    }
    // A log that is valid UTF-8 splits into the same entries, or fails on the same line, as a whole text.
    if (!c.expected.invalid_utf8) {
      Result<std::vector<JsonDocument>, JsonError> split = split_action_log(c.text);
      if (c.expected.invalid_entry) {
        // A failed split gives only its error, so the entries ahead of the invalid line, which
        // Scan keeps, are not compared here.
        ASSERT_FALSE(split.ok());
        expect_error(split.error(), *c.expected.invalid_entry);
      } else {
        ASSERT_TRUE(split.ok());
        EXPECT_EQ(canonical_texts(*split), c.expected.entries);
      }
    }
  }
}

}  // namespace
}  // namespace talvane
