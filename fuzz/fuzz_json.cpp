// Fuzzes the JSON reader and the canonical writer on arbitrary UTF-8 text.
//
// Properties held for every input:
// - a refusal carries one of the reader's fixed messages, a line of at least 1
//   and a position inside the text;
// - an accepted value's canonical text is valid UTF-8 without a raw line feed
//   or carriage return (log texts are joined by line feeds), and reading it
//   back gives the same kinds, strings, keys and integers. Doubles are only
//   held to their class: the reader's conversion is not always the nearest
//   double, so the shortest digits need not read back to the same bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

void check_error(std::string_view text, const talvane::JsonError& error) {
  bool known = false;
  for (std::string_view message : kMessages) known = known || error.message == message;
  require(known);
  std::uint64_t line_feeds = 0;
  for (char c : text) line_feeds += c == '\n';
  require(error.line >= 1 && error.line <= line_feeds + 1);
  require(error.column <= text.size());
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
        require_same(a.members()[i].value, b.members()[i].value);
      }
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!talvane::is_valid_utf8(text)) return -1;  // loading refuses such text before reading it

  auto read = talvane::parse_json(text);
  if (!read) {
    check_error(text, read.error());
    return 0;
  }
  std::string canonical = talvane::canonical_text(read->root());
  require(talvane::is_valid_utf8(canonical));
  require(canonical.find_first_of("\n\r") == std::string::npos);

  auto reread = talvane::parse_json(canonical);
  require(reread.ok());
  require_same(read->root(), reread->root());
  return 0;
}
