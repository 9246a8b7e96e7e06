// Fuzzes the JSON reader and the canonical writer on arbitrary UTF-8 text.
//
// Properties held for every input:
// - a refusal carries one of the reader's fixed messages, a line of at least 1
//   and a column that stays inside that line of the text;
// - a reader reused after another read (as the action log reuses one for every
//   line) gives exactly what a fresh parse_json gives;
// - an accepted value's canonical text is valid UTF-8 without a raw line feed
//   or carriage return (log texts are joined by line feeds), reading it back
//   gives the same kinds, strings, keys and integers, and its canonical text is
//   the same again once it holds no double. Doubles are only held to their
//   class: the reader's conversion is not always the nearest double, so the
//   shortest digits need not read back to the same bits;
// - the byte scan gives every path the processor runs the same marks as its
//   bytewise definition, reading nothing past the text;
// - the canonical check confirms exactly the texts without a backslash that
//   the canonical rewriter takes and writes back unchanged, on every path of
//   the byte scan;
// - a text that is one number, and each run of number characters inside any
//   text read on its own, reads exactly as the plain step-by-step conversion
//   reads it: the same class and bits, or the same refusal.
// - a text the canonical rewriter takes is one the reader accepts, rewritten to
//   its canonical text, with the reader's top-level keys and string characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/canonical_check.hpp"
#include "json/canonical_rewrite.hpp"
#include "json/structural_scan.hpp"
#include "number_reference.hpp"
#include "talvane/json.hpp"
#include "talvane/utf8.hpp"

namespace {

constexpr std::string_view kMessages[] = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "invalid escape",
    "invalid number",
    "number out of range",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
};

void require(bool condition) {
  if (!condition) std::abort();
}

// The error position must be a real place in the text: the line exists, and
// the column does not run past the line's end (the end of the text counts).
void check_error(std::string_view text, const talvane::JsonError& error) {
  bool known = false;
  for (std::string_view message : kMessages) known = known || error.message == message;
  require(known);
  require(error.line >= 1);
  std::size_t line_start = 0;
  for (std::uint64_t line = 1; line < error.line; ++line) {
    std::size_t feed = text.find('\n', line_start);
    require(feed != std::string_view::npos);
    line_start = feed + 1;
  }
  require(error.column <= text.size() - line_start);
  require(text.substr(line_start, error.column).find('\n') == std::string_view::npos);
  const std::string description = talvane::error_description(error);
  require(description.starts_with("Error(\"") && description.ends_with(")"));
}

[[nodiscard]] bool holds_double(const talvane::JsonValue& value) {
  using talvane::JsonKind;
  switch (value.kind()) {
    case JsonKind::Number:
      return value.number_class() == talvane::NumberClass::Floating;
    case JsonKind::Array:
      for (const talvane::JsonValue& element : value.elements()) {
        if (holds_double(element)) return true;
      }
      return false;
    case JsonKind::Object:
      for (const talvane::JsonMember& member : value.members()) {
        if (holds_double(member.value)) return true;
      }
      return false;
    default:
      return false;
  }
}

void require_same(const talvane::JsonValue& a, const talvane::JsonValue& b) {
  using talvane::JsonKind;
  using talvane::NumberClass;
  require(a.kind() == b.kind());
  switch (a.kind()) {
    case JsonKind::Null:
      return;
    case JsonKind::Boolean:
      require(a.as_boolean() == b.as_boolean());
      return;
    case JsonKind::Number:
      require(a.number_class() == b.number_class());
      if (a.number_class() == NumberClass::Unsigned) require(a.as_unsigned() == b.as_unsigned());
      if (a.number_class() == NumberClass::Negative) require(a.as_negative() == b.as_negative());
      return;
    case JsonKind::String:
      require(a.as_string() == b.as_string());
      return;
    case JsonKind::Array:
      require(a.elements().size() == b.elements().size());
      for (std::size_t i = 0; i < a.elements().size(); ++i) require_same(a.elements()[i], b.elements()[i]);
      return;
    case JsonKind::Object:
      require(a.members().size() == b.members().size());
      for (std::size_t i = 0; i < a.members().size(); ++i) {
        require(a.members()[i].key == b.members()[i].key);
        // Members stay unique and in ascending order of their key bytes.
        if (i != 0) require(a.members()[i - 1].key < a.members()[i].key);
        require_same(a.members()[i].value, b.members()[i].value);
      }
      return;
  }
}

// Line and column of an error position, counted the way the reader counts them.
[[nodiscard]] talvane::JsonError error_at(std::string_view message, std::string_view text, std::size_t position) {
  std::string_view counted = text.substr(0, position);
  std::size_t last_feed = counted.rfind('\n');
  std::uint64_t lines = 1;
  for (char c : counted) lines += c == '\n';
  std::uint64_t column = last_feed == std::string_view::npos ? counted.size() : counted.size() - last_feed - 1;
  return talvane::JsonError{std::string(message), lines, column};
}

// Texts made only of whitespace and number characters, starting with a number.
[[nodiscard]] bool is_number_text(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || (text[first] != '-' && (text[first] < '0' || text[first] > '9'))) {
    return false;
  }
  return text.find_first_not_of(" \t\n\r0123456789+-.eE") == std::string_view::npos;
}

void check_number(std::string_view text, const talvane::Result<talvane::JsonDocument, talvane::JsonError>& read) {
  const talvane::fuzzing::ReferenceNumber expected = talvane::fuzzing::read_reference_number(text);
  require(read.ok() == expected.ok);
  if (!expected.ok) {
    require(read.error() == error_at(expected.message, text, expected.position));
    return;
  }
  const talvane::JsonValue& number = read->root();
  require(number.is_number());
  switch (expected.number_class) {
    case 0:
      require(number.number_class() == talvane::NumberClass::Unsigned);
      require(number.as_unsigned() == expected.unsigned_value);
      return;
    case 1:
      require(number.number_class() == talvane::NumberClass::Negative);
      require(number.as_negative() == expected.negative_value);
      return;
    default: {
      require(number.number_class() == talvane::NumberClass::Floating);
      double value = number.as_floating();
      require(std::memcmp(&value, &expected.floating_value, sizeof value) == 0);
      return;
    }
  }
}

// Every run of number characters in the text that starts like a number, read
// on its own: most inputs are documents, and their numbers deserve the same
// scrutiny as a text that is one number.
void check_numbers_inside(std::string_view text) {
  constexpr std::string_view kNumberCharacters = "0123456789+-.eE";
  constexpr int kMostRuns = 16;
  int runs = 0;
  for (std::size_t at = 0; at < text.size() && runs < kMostRuns;) {
    const bool starts = text[at] == '-' || (text[at] >= '0' && text[at] <= '9');
    if (!starts) {
      ++at;
      continue;
    }
    std::size_t end = text.find_first_not_of(kNumberCharacters, at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view run = text.substr(at, end - at);
    check_number(run, talvane::parse_json(run));
    ++runs;
    at = end;
  }
}

// The top-level members the rewriter notes are the reader's: each key and
// string value decoded to the same characters.
void check_rewritten_members(const talvane::detail::CanonicalRewriter& rewriter, const talvane::JsonValue& root) {
  require(rewriter.members().size() == root.members().size());
  for (const talvane::detail::RewrittenMember& member : rewriter.members()) {
    const talvane::JsonValue* value = root.find(member.key);
    require(value != nullptr);
    require(member.is_string == value->is_string());
    require(member.characters == (value->is_string() ? value->as_string() : std::string_view()));
  }
}

// The rewriter turns recorded log lines straight into canonical text and does
// its own UTF-8 check: any bytes it takes must be a text the reader accepts,
// rewritten to exactly the canonical text of the reader's value. One rewriter
// serves every input, as one serves every line of a log.
void check_rewriter(std::string_view text) {
  static talvane::detail::CanonicalRewriter rewriter;
  const std::string before = "earlier text,";
  std::string rewritten = before;
  if (!rewriter.rewrite_object(text, rewritten)) {
    require(rewritten == before);
    return;
  }
  require(talvane::is_valid_utf8(text));
  auto read = talvane::parse_json(text);
  require(read.ok());
  require(rewritten == before + talvane::canonical_text(read->root()));
  check_rewritten_members(rewriter, read->root());
}

// The canonical check confirms a text without writing anything: it must
// confirm exactly the texts without a backslash that the rewriter takes and
// writes back unchanged, and give the rewriter's top-level members. One check
// serves every input, as one serves every line of a log.
void check_canonical_check(std::string_view text) {
  static talvane::detail::CanonicalCheck check;
  static talvane::detail::CanonicalRewriter rewriter;
  std::string rewritten;
  const bool expected =
      text.find('\\') == std::string_view::npos && rewriter.rewrite_object(text, rewritten) && rewritten == text;
  require(check.is_canonical_object(text) == expected);
  if (!expected) return;
  require(check.members().size() == rewriter.members().size());
  for (std::size_t i = 0; i < check.members().size(); ++i) {
    const talvane::detail::RewrittenMember& confirmed = check.members()[i];
    const talvane::detail::RewrittenMember& written = rewriter.members()[i];
    require(confirmed.key.data() == written.key.data() && confirmed.key.size() == written.key.size());
    require(confirmed.text.begin == written.text.begin && confirmed.text.end == written.text.end);
    require(confirmed.value.begin == written.value.begin && confirmed.value.end == written.value.end);
    require(confirmed.is_string == written.is_string);
    require(confirmed.characters == written.characters);
  }
}

// Every path of the byte scan marks the bytes its bytewise definition marks;
// the text is the fuzzer's own buffer, so a read past it is caught.
void check_byte_scan(std::string_view text) {
  const std::size_t blocks = (text.size() + talvane::detail::kScanBlock - 1) / talvane::detail::kScanBlock;
  std::string padded(text);
  padded.resize(blocks * talvane::detail::kScanBlock, 'a');
  std::vector<talvane::detail::ByteMasks> masks(blocks);
  for (const talvane::detail::VectorPath path : talvane::detail::runnable_vector_paths()) {
    talvane::detail::scan_text(path, text, masks.data());
    for (std::size_t block = 0; block < blocks; ++block) {
      require(masks[block] == talvane::detail::scan_block_bytewise(padded.data() + block * talvane::detail::kScanBlock));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_rewriter(text);
  check_byte_scan(text);
  for (const talvane::detail::VectorPath path : talvane::detail::runnable_vector_paths()) {
    const talvane::detail::ScopedVectorPath scan(path);
    check_canonical_check(text);
  }
  if (!talvane::is_valid_utf8(text)) return -1;  // loading refuses such text before reading it

  auto read = talvane::parse_json(text);
  if (is_number_text(text)) check_number(text, read);
  check_numbers_inside(text);

  // The same text through a reader that has just read (or failed on) a prefix
  // of it: leftovers of the earlier read must not show.
  talvane::JsonReader reused;
  (void)reused.read(text.substr(0, size / 2));
  auto reread_by_reused = reused.read(text);
  require(reread_by_reused.ok() == read.ok());

  if (!read) {
    check_error(text, read.error());
    require(reread_by_reused.error() == read.error());
    return 0;
  }
  std::string canonical = talvane::canonical_text(read->root());
  require(talvane::canonical_text(**reread_by_reused) == canonical);
  require(talvane::is_valid_utf8(canonical));
  require(canonical.find_first_of("\n\r") == std::string::npos);

  auto reread = talvane::parse_json(canonical);
  require(reread.ok());
  require_same(read->root(), reread->root());
  if (!holds_double(read->root())) require(talvane::canonical_text(reread->root()) == canonical);
  return 0;
}
