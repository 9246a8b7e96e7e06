#include "bin/talvane/inspect_json_writer.hpp"

#include <charconv>
#include <cstddef>
#include <string>

#include "talvane/json.hpp"
#include "talvane/utf8.hpp"

namespace talvane::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length a UTF-8 sequence starting with `lead` must have; 0 for a byte
// that cannot start one. Whether the sequence is well-formed is the UTF-8
// check's to say.
[[nodiscard]] std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// `text` with each byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD.
[[nodiscard]] std::string repaired_utf8(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = c < 0x80 ? 1 : sequence_length(c);
    if (length != 0 && at + length <= text.size() && is_valid_utf8(text.substr(at, length))) {
      repaired.append(text.substr(at, length));
      at += length;
    } else {
      repaired += kReplacement;
      at += 1;
    }
  }
  return repaired;
}

}  // namespace

void append_json_string(std::string_view text, std::string& out) {
  // A string's canonical text is plain JSON with the usual escapes; only a
  // text that is not UTF-8 (a path from a batch file) needs repairing first.
  if (is_valid_utf8(text)) {
    append_canonical_text(JsonValue::borrowed_string(text), out);
  } else {
    const std::string repaired = repaired_utf8(text);
    append_canonical_text(JsonValue::borrowed_string(repaired), out);
  }
}

void JsonLineWriter::before_value() {
  if (needs_comma_) out_.push_back(',');
  needs_comma_ = true;
}

void JsonLineWriter::begin_object() {
  before_value();
  out_.push_back('{');
  needs_comma_ = false;
}

void JsonLineWriter::end_object() {
  out_.push_back('}');
  needs_comma_ = true;
}

void JsonLineWriter::begin_array() {
  before_value();
  out_.push_back('[');
  needs_comma_ = false;
}

void JsonLineWriter::end_array() {
  out_.push_back(']');
  needs_comma_ = true;
}

void JsonLineWriter::key(std::string_view name) {
  before_value();
  append_json_string(name, out_);
  out_.push_back(':');
  needs_comma_ = false;
}

void JsonLineWriter::string(std::string_view text) {
  before_value();
  append_json_string(text, out_);
}

void JsonLineWriter::number(std::uint64_t value) {
  before_value();
  char digits[20];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, written.ptr);
}

void JsonLineWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonLineWriter::null() {
  before_value();
  out_ += "null";
}

void JsonLineWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
}

void JsonLineWriter::text_member(std::string_view name, std::string_view text) {
  key(name);
  string(text);
}

void JsonLineWriter::number_member(std::string_view name, std::uint64_t value) {
  key(name);
  number(value);
}

void JsonLineWriter::boolean_member(std::string_view name, bool value) {
  key(name);
  boolean(value);
}

}  // namespace talvane::cli
