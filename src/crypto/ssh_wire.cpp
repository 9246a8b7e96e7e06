/*
 * Decodes and encodes SSH wire fields, reading from the front of one shrinking view. An mpint is
 * read through a string, and a string through a uint32 and raw bytes. A failed read leaves the
 * view where it stood. Bytes handed out point into the caller's buffer, which must outlive them.
 */
#include "crypto/ssh_wire.hpp"

namespace talvane::crypto {

bool WireReader::read_bytes(std::size_t count, std::string_view& out) noexcept {
  if (count > rest_.size()) return false;
  out = rest_.substr(0, count);
  rest_.remove_prefix(count);
  return true;
}

bool WireReader::read_uint32(std::uint32_t& out) noexcept {
  std::string_view bytes;
  if (!read_bytes(4, bytes)) return false;
  out = 0;
  // Without the unsigned cast, a byte from 0x80 up could sign-extend and overwrite the higher
  // bits.
  for (const char byte : bytes) out = (out << 8) | static_cast<unsigned char>(byte);
  return true;
}

bool WireReader::read_string(std::string_view& out) noexcept {
  std::uint32_t length = 0;
  // The length may be taken before the bytes prove too few; the saved view undoes that.
  std::string_view saved = rest_;
  if (!read_uint32(length) || !read_bytes(length, out)) {
    rest_ = saved;
    return false;
  }
  return true;
}

bool WireReader::read_mpint(std::string_view& magnitude) noexcept {
  std::string_view saved = rest_;
  std::string_view bytes;
  if (!read_string(bytes)) return false;
  // The sign bit set is a negative number. Leading zero bytes are taken off
  // however many there are: a writer that pads a number writes the same number.
  const bool negative = !bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0x80) != 0;
  // The one byte beyond the limit is room for a sign zero: 2049 bytes pass only when the first is
  // 0.
  const bool too_long = bytes.size() > kMaxMpintBytes + 1 || (bytes.size() == kMaxMpintBytes + 1 && bytes.front() != 0);
  if (negative || too_long) {
    rest_ = saved;
    return false;
  }
  while (!bytes.empty() && bytes.front() == 0) bytes.remove_prefix(1);
  magnitude = bytes;
  return true;
}

void append_wire_uint32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void append_wire_string(std::string& out, std::string_view bytes) {
  append_wire_uint32(out, static_cast<std::uint32_t>(bytes.size()));
  out += bytes;
}

void append_wire_mpint(std::string& out, std::string_view magnitude) {
  while (!magnitude.empty() && magnitude.front() == 0) magnitude.remove_prefix(1);
  // A set top bit would read as negative, so magnitude 80 is written as 00 00 00 02 00 80; zero is
  // just a length of 0.
  const bool sign_byte = !magnitude.empty() && (static_cast<unsigned char>(magnitude.front()) & 0x80) != 0;
  append_wire_uint32(out, static_cast<std::uint32_t>(magnitude.size() + (sign_byte ? 1 : 0)));
  if (sign_byte) out.push_back('\0');
  out += magnitude;
}

}  // namespace talvane::crypto
