#include "json/json_line_writer.hpp"

#include <charconv>
#include <string>

#include "talvane/json.hpp"
#include "talvane/utf8.hpp"
#include "text/hex_digits.hpp"
#include "text/reordering_controls.hpp"
#include "text/utf8_repair.hpp"

namespace talvane::detail {

namespace {

// Writes each control that reorders text (three UTF-8 bytes, E2 80 or E2 81
// then one more) in the JSON text from `from` on as its \u escape: the value a
// reader decodes is the same, but a person who looks at the line in a terminal
// sees the control instead of text it turned round.
void escape_reordering_controls(std::string& out, std::size_t from) {
  if (out.find('\xE2', from) == std::string::npos) return;
  std::string escaped(out, 0, from);
  for (std::size_t at = from; at < out.size(); ++at) {
    const auto lead = static_cast<unsigned char>(out[at]);
    if (lead == 0xE2 && at + 2 < out.size()) {
      const char32_t c = 0x2000u + ((static_cast<unsigned char>(out[at + 1]) & 0x3Fu) << 6) +
                         (static_cast<unsigned char>(out[at + 2]) & 0x3Fu);
      if (is_reordering_control(c)) {
        escaped += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) escaped.push_back(kHexDigits[(c >> shift) & 0xFu]);
        at += 2;
        continue;
      }
    }
    escaped.push_back(out[at]);
  }
  out = std::move(escaped);
}

}  // namespace

void append_json_string(std::string_view text, std::string& out) {
  // A string's canonical text is plain JSON with the usual escapes; only a
  // text that is not UTF-8 (a path from a batch file) needs repairing first.
  const std::size_t from = out.size();
  if (is_valid_utf8(text)) {
    append_canonical_text(JsonValue::borrowed_string(text), out);
  } else {
    std::string repaired;
    append_repaired_utf8(text, repaired);
    append_canonical_text(JsonValue::borrowed_string(repaired), out);
  }
  escape_reordering_controls(out, from);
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

}  // namespace talvane::detail
