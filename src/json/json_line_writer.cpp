#include "json/json_line_writer.hpp"

#include <charconv>
#include <string>

#include "talvane/json.hpp"
#include "talvane/utf8.hpp"
#include "text/utf8_repair.hpp"

namespace talvane::detail {

void append_json_string(std::string_view text, std::string& out) {
  // A string's canonical text is plain JSON with the usual escapes; only a
  // text that is not UTF-8 (a path from a batch file) needs repairing first.
  if (is_valid_utf8(text)) {
    append_canonical_text(JsonValue::borrowed_string(text), out);
  } else {
    std::string repaired;
    append_repaired_utf8(text, repaired);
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

}  // namespace talvane::detail
