// The action log's file form: JSON lines with blank lines skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "evidence/log_lines.hpp"
#include "evidence/split_action_log.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"
#include "talvane/result.hpp"
#include "talvane/utf8.hpp"

namespace talvane {

namespace detail {

namespace {

/// The byte length of the White_Space character that `bytes` starts with, or 0
/// when it starts with another character (or with bytes that are not UTF-8).
[[nodiscard]] std::size_t white_space_length(const unsigned char* bytes, std::size_t available) noexcept {
  unsigned char lead = bytes[0];
  if (lead < 0x80) return lead == 0x20 || (lead >= 0x09 && lead <= 0x0D) ? 1 : 0;
  if (lead == 0xC2) {  // U+0085, U+00A0
    return available >= 2 && (bytes[1] == 0x85 || bytes[1] == 0xA0) ? 2 : 0;
  }
  if (available < 3) return 0;
  unsigned char second = bytes[1];
  unsigned char third = bytes[2];
  switch (lead) {
    case 0xE1:  // U+1680
      return second == 0x9A && third == 0x80 ? 3 : 0;
    case 0xE2:
      if (second == 0x80) {  // U+2000 to U+200A, U+2028, U+2029, U+202F
        return (third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF ? 3 : 0;
      }
      return second == 0x81 && third == 0x9F ? 3 : 0;  // U+205F
    case 0xE3:  // U+3000
      return second == 0x80 && third == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

}  // namespace

bool is_blank_line(std::string_view line) noexcept {
  const auto* at = reinterpret_cast<const unsigned char*>(line.data());
  std::size_t left = line.size();
  while (left != 0) {
    std::size_t length = white_space_length(at, left);
    if (length == 0) return false;
    at += length;
    left -= length;
  }
  return true;
}

const JsonValue* read_entry_line(JsonReader& reader, const LogLine& log_line, LineUtf8 utf8, LogLineFaults& faults) {
  if (faults.invalid_utf8) return nullptr;
  const std::string_view line = log_line.text;
  // A line feed or carriage return never sits inside a multi-byte sequence,
  // so checking every line (without its line end) checks the whole log.
  if (utf8 == LineUtf8::Check && !is_valid_utf8(line)) {
    faults.invalid_utf8 = true;
    return nullptr;
  }
  if (faults.invalid_entry || is_blank_line(line)) return nullptr;
  Result<const JsonValue*, JsonError> entry = reader.read(line);
  if (!entry) {
    faults.invalid_entry = std::move(entry.error());
    faults.invalid_entry_line = log_line.number;
    return nullptr;
  }
  return *entry;
}

}  // namespace detail

Result<std::vector<JsonDocument>, JsonError> split_action_log(std::string_view text) {
  JsonReader reader;
  std::vector<JsonDocument> entries;
  detail::LogLineFaults faults;
  detail::read_log_entries(reader, text, detail::LineUtf8::AlreadyValid, faults,
                           [&](const JsonValue&) { entries.push_back(reader.take_document()); });
  if (faults.invalid_entry) return *faults.invalid_entry;
  return entries;
}

}  // namespace talvane
