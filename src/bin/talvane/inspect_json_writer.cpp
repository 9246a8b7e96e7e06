#include "bin/talvane/inspect_json_writer.hpp"

#include <charconv>
#include <cstddef>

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

void append_control_escape(unsigned char c, std::string& out) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xFu]);
}

}  // namespace

void append_json_string(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      const std::size_t length = sequence_length(c);
      if (length != 0 && at + length <= text.size() && is_valid_utf8(text.substr(at, length))) {
        out.append(text.substr(at, length));
        at += length;
      } else {
        out += kReplacement;
        at += 1;
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      append_control_escape(c, out);
    } else {
      out.push_back(static_cast<char>(c));
    }
    at += 1;
  }
  out.push_back('"');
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
