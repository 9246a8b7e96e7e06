// The strict JSON reader: one forward pass over the text, building values into
// an arena that is reused from one read to the next.
//
// The action log holds millions of entries, each read with the same reader, so
// nothing here allocates per value once the arena, the scratch stacks and the
// escape buffer have grown to the size of the largest entry. Failures travel
// back as a fault and a position; the message and line/column are made only
// when a read has failed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/arena.hpp"
#include "json/json_factory.hpp"
#include "json/number.hpp"
#include "json/read_fault.hpp"
#include "json/string_escapes.hpp"
#include "json/string_scan.hpp"
#include "json/whitespace.hpp"
#include "talvane/json.hpp"
#include "text/utf8_encode.hpp"

namespace talvane {

struct JsonReader::State {
  std::unique_ptr<detail::Arena> arena = std::make_unique<detail::Arena>();
  // Elements and members of the arrays and objects still open, innermost
  // last; each closing bracket moves its own tail into the arena.
  std::vector<JsonValue> elements;
  std::vector<JsonMember> members;
  std::string unescaped;  // a string with escapes, decoded before it is copied
  JsonValue root;
  bool has_root = false;
  bool duplicate_keys = false;  // of the last text read
};

namespace {

using detail::ReadFault;

// Arrays and objects together may nest 127 deep; opening the 128th level fails.
constexpr int kNestingBudget = 128;

// Line and column of the error position: the bytes before `position` are
// counted, and only line feed starts a new line.
[[nodiscard]] JsonError make_error(ReadFault fault, std::string_view text, std::size_t position) {
  std::string_view counted = text.substr(0, position);
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = counted.find('\n'); i != std::string_view::npos; i = counted.find('\n', i + 1)) {
    ++line;
    line_start = i + 1;
  }
  return JsonError{std::string(detail::fault_message(fault)), line, counted.size() - line_start};
}

class Parser {
 public:
  Parser(std::string_view text, detail::Arena& arena, std::vector<JsonValue>& elements,
         std::vector<JsonMember>& members, std::string& unescaped) noexcept
      : text_(text),
        cursor_(text.data()),
        end_(text.data() + text.size()),
        arena_(arena),
        elements_(elements),
        members_(members),
        unescaped_(unescaped) {}

  // Reads the whole text as one value followed by nothing but whitespace.
  [[nodiscard]] bool read_document(JsonValue& root) {
    if (!read_value(root)) return false;
    skip_whitespace();
    if (cursor_ != end_) return fail_through(ReadFault::TrailingCharacters, cursor_);
    return true;
  }

  /// Some object of the text gave a key more than once.
  [[nodiscard]] bool duplicate_keys() const noexcept { return duplicate_keys_; }

  [[nodiscard]] JsonError error() const {
    return make_error(fault_, text_, static_cast<std::size_t>(fault_position_ - text_.data()));
  }

 private:
  // Records a failure whose position counts every byte before `position`.
  [[nodiscard]] bool fail_at(ReadFault fault, const char* position) noexcept {
    fault_ = fault;
    fault_position_ = position;
    return false;
  }
  [[nodiscard]] bool fail_through(ReadFault fault, const char* byte) noexcept { return fail_at(fault, byte + 1); }
  [[nodiscard]] bool fail_at_end(ReadFault fault) noexcept { return fail_at(fault, end_); }

  void skip_whitespace() noexcept {
    while (cursor_ != end_ && detail::is_json_whitespace(*cursor_)) ++cursor_;
  }

  [[nodiscard]] bool read_value(JsonValue& out) {
    skip_whitespace();
    if (cursor_ == end_) return fail_at_end(ReadFault::EofWhileParsingValue);
    switch (*cursor_) {
      case '"': {
        std::string_view text;
        if (!read_string(text)) return false;
        out = JsonValue::borrowed_string(text);
        return true;
      }
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return read_number(out);
      case '[': return read_array(out);
      case '{': return read_object(out);
      case 't': return read_literal("true", JsonValue::boolean(true), out);
      case 'f': return read_literal("false", JsonValue::boolean(false), out);
      case 'n': return read_literal("null", JsonValue(), out);
      default: return fail_through(ReadFault::ExpectedValue, cursor_);
    }
  }

  // The first letter has matched already; the rest are checked one by one.
  [[nodiscard]] bool read_literal(std::string_view word, JsonValue value, JsonValue& out) noexcept {
    for (std::size_t i = 1; i < word.size(); ++i) {
      const char* p = cursor_ + i;
      if (p == end_) return fail_at_end(ReadFault::EofWhileParsingValue);
      if (*p != word[i]) return fail_through(ReadFault::ExpectedIdent, p);
    }
    cursor_ += word.size();
    out = value;
    return true;
  }

  [[nodiscard]] bool read_number(JsonValue& out) noexcept {
    detail::NumberRead number = detail::read_number(cursor_, end_);
    if (number.fault != ReadFault::None) return fail_at(number.fault, number.position);
    cursor_ = number.position;
    out = number.value;
    return true;
  }

  // Opens one level of nesting at the bracket under the cursor.
  [[nodiscard]] bool enter_nesting() noexcept {
    if (--nesting_budget_ == 0) return fail_through(ReadFault::RecursionLimitExceeded, cursor_);
    ++cursor_;
    return true;
  }

  [[nodiscard]] bool read_array(JsonValue& out) {
    if (!enter_nesting()) return false;
    const std::size_t first = elements_.size();
    skip_whitespace();
    if (cursor_ == end_) return fail_at_end(ReadFault::EofWhileParsingList);
    if (*cursor_ != ']') {
      for (;;) {
        JsonValue element;
        if (!read_value(element)) return false;
        elements_.push_back(element);
        skip_whitespace();
        if (cursor_ == end_) return fail_at_end(ReadFault::EofWhileParsingList);
        if (*cursor_ == ']') break;
        if (*cursor_ != ',') return fail_through(ReadFault::ExpectedCommaOrBracket, cursor_);
        ++cursor_;
        skip_whitespace();
        if (cursor_ != end_ && *cursor_ == ']') return fail_through(ReadFault::TrailingComma, cursor_);
      }
    }
    ++cursor_;
    ++nesting_budget_;
    out = detail::JsonFactory::array(arena_, std::span(elements_).subspan(first));
    elements_.resize(first);
    return true;
  }

  [[nodiscard]] bool read_object(JsonValue& out) {
    if (!enter_nesting()) return false;
    const std::size_t first = members_.size();
    skip_whitespace();
    if (cursor_ == end_) return fail_at_end(ReadFault::EofWhileParsingObject);
    if (*cursor_ != '}') {
      for (;;) {
        if (*cursor_ != '"') return fail_through(ReadFault::KeyMustBeString, cursor_);
        std::string_view key;
        if (!read_string(key)) return false;
        skip_whitespace();
        if (cursor_ == end_) return fail_at_end(ReadFault::EofWhileParsingObject);
        if (*cursor_ != ':') return fail_through(ReadFault::ExpectedColon, cursor_);
        ++cursor_;
        // An earlier member with the same key is still read in full; the
        // factory keeps only the last one.
        JsonValue value;
        if (!read_value(value)) return false;
        members_.push_back(JsonMember{key, value});
        skip_whitespace();
        if (cursor_ == end_) return fail_at_end(ReadFault::EofWhileParsingObject);
        if (*cursor_ == '}') break;
        if (*cursor_ != ',') return fail_through(ReadFault::ExpectedCommaOrBrace, cursor_);
        ++cursor_;
        skip_whitespace();
        if (cursor_ == end_) return fail_at_end(ReadFault::EofWhileParsingValue);
        if (*cursor_ == '}') return fail_through(ReadFault::TrailingComma, cursor_);
      }
    }
    ++cursor_;
    ++nesting_budget_;
    out = detail::JsonFactory::object(arena_, std::span(members_).subspan(first));
    if (out.members().size() != members_.size() - first) duplicate_keys_ = true;
    members_.resize(first);
    return true;
  }

  // Reads the string whose opening quote is under the cursor and copies its
  // characters into the arena: a document never refers back to the text.
  [[nodiscard]] bool read_string(std::string_view& out) {
    const char* start = ++cursor_;
    const char* stop = detail::find_run_end(start, end_);
    if (stop == end_) return fail_at_end(ReadFault::EofWhileParsingString);
    if (*stop == '"') {
      cursor_ = stop + 1;
      out = detail::JsonFactory::copy_text(arena_, std::string_view(start, static_cast<std::size_t>(stop - start)));
      return true;
    }
    if (*stop != '\\') return fail_through(ReadFault::ControlCharacterInString, stop);
    unescaped_.assign(start, stop);
    cursor_ = stop;
    return read_escaped_rest(out);
  }

  // Continues a string at a backslash: decodes escapes and the plain runs
  // between them into the scratch buffer until the closing quote.
  [[nodiscard]] bool read_escaped_rest(std::string_view& out) {
    for (;;) {
      if (!read_escape()) return false;
      const char* stop = detail::find_run_end(cursor_, end_);
      if (stop == end_) return fail_at_end(ReadFault::EofWhileParsingString);
      unescaped_.append(cursor_, stop);
      cursor_ = stop;
      if (*stop == '"') {
        ++cursor_;
        out = detail::JsonFactory::copy_text(arena_, unescaped_);
        return true;
      }
      if (*stop != '\\') return fail_through(ReadFault::ControlCharacterInString, stop);
    }
  }

  // Decodes the escape whose backslash is under the cursor.
  [[nodiscard]] bool read_escape() {
    ++cursor_;
    if (cursor_ == end_) return fail_at_end(ReadFault::EofWhileParsingString);
    const char letter = *cursor_++;
    if (letter == 'u') return read_unicode_escape();
    const char decoded = detail::short_escape_character(letter);
    if (decoded == 0) return fail_through(ReadFault::InvalidEscape, cursor_ - 1);
    unescaped_.push_back(decoded);
    return true;
  }

  // Reads the four hexadecimal digits after `\u`.
  [[nodiscard]] bool read_hex_quad(std::uint32_t& value) noexcept {
    if (end_ - cursor_ < 4) return fail_at_end(ReadFault::EofWhileParsingString);
    const std::int32_t quad = detail::hex_quad_value(cursor_);
    if (quad < 0) return fail_through(ReadFault::InvalidEscape, cursor_ + 3);
    cursor_ += 4;
    value = static_cast<std::uint32_t>(quad);
    return true;
  }

  // After `\u`: one character, or a surrogate pair written as two escapes.
  // Strings hold Unicode scalar values only, so a surrogate never stands alone.
  [[nodiscard]] bool read_unicode_escape() {
    const char* first_last_digit = cursor_ + 3;
    std::uint32_t unit = 0;
    if (!read_hex_quad(unit)) return false;
    if (detail::is_trailing_surrogate(unit)) return fail_through(ReadFault::LoneLeadingSurrogate, first_last_digit);
    if (!detail::is_leading_surrogate(unit)) {
      detail::append_utf8(unit, unescaped_);
      return true;
    }
    for (char expected : {'\\', 'u'}) {
      if (cursor_ == end_) return fail_at_end(ReadFault::EofWhileParsingString);
      if (*cursor_ != expected) return fail_through(ReadFault::UnexpectedEndOfHexEscape, cursor_);
      ++cursor_;
    }
    std::uint32_t trail = 0;
    if (!read_hex_quad(trail)) return false;
    // The pair is refused once its second escape has been read in full.
    if (!detail::is_trailing_surrogate(trail)) return fail_through(ReadFault::LoneLeadingSurrogate, cursor_ - 1);
    detail::append_utf8(detail::combined_surrogates(unit, trail), unescaped_);
    return true;
  }

  std::string_view text_;
  const char* cursor_;
  const char* end_;
  detail::Arena& arena_;
  std::vector<JsonValue>& elements_;  // of the arrays still open, innermost last
  std::vector<JsonMember>& members_;  // of the objects still open, innermost last
  std::string& unescaped_;
  bool duplicate_keys_ = false;
  int nesting_budget_ = kNestingBudget;
  ReadFault fault_ = ReadFault::None;
  const char* fault_position_ = nullptr;
};

}  // namespace

JsonReader::JsonReader() : state_(std::make_unique<State>()) {}
JsonReader::JsonReader(JsonReader&&) noexcept = default;
JsonReader& JsonReader::operator=(JsonReader&&) noexcept = default;
JsonReader::~JsonReader() = default;

Result<const JsonValue*, JsonError> JsonReader::read(std::string_view text) {
  if (!state_) state_ = std::make_unique<State>();  // a reader that was moved from
  State& state = *state_;
  state.arena->reset();
  state.elements.clear();
  state.members.clear();
  state.has_root = false;
  state.duplicate_keys = false;
  state.root = JsonValue();

  Parser parser(text, *state.arena, state.elements, state.members, state.unescaped);
  JsonValue root;
  if (!parser.read_document(root)) return parser.error();
  state.duplicate_keys = parser.duplicate_keys();
  state.root = root;
  state.has_root = true;
  return &state.root;
}

bool JsonReader::had_duplicate_keys() const noexcept { return state_ && state_->duplicate_keys; }

JsonDocument JsonReader::take_document() {
  JsonDocument document;
  if (state_ && state_->has_root) {
    // The document keeps the arena the values live in; the reader carries on
    // with the document's fresh one.
    document.arena_.swap(state_->arena);
    document.root_ = state_->root;
    state_->root = JsonValue();
    state_->has_root = false;
  }
  return document;
}

Result<JsonDocument, JsonError> parse_json(std::string_view text) {
  JsonReader reader;
  Result<const JsonValue*, JsonError> read = reader.read(text);
  if (!read) return read.error();
  return reader.take_document();
}

}  // namespace talvane
