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
  for (const char byte : bytes) out = (out << 8) | static_cast<unsigned char>(byte);
  return true;
}

bool WireReader::read_string(std::string_view& out) noexcept {
  std::uint32_t length = 0;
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
  const auto top = [](std::string_view b) { return static_cast<unsigned char>(b.front()); };
  // The sign bit set is a negative number; a zero byte is needed only before a set top bit.
  const bool negative = !bytes.empty() && (top(bytes) & 0x80) != 0;
  const bool needless_zero = !bytes.empty() && top(bytes) == 0 && (bytes.size() == 1 || (top(bytes.substr(1)) & 0x80) == 0);
  if (negative || needless_zero) {
    rest_ = saved;
    return false;
  }
  if (!bytes.empty() && top(bytes) == 0) bytes.remove_prefix(1);
  magnitude = bytes;
  return true;
}

}  // namespace talvane::crypto
