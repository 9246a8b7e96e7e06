/*
 * Escapes a value byte by byte, so a UTF-8 character of two bytes becomes two %XX groups.
 */
#include "serve/percent_encode.hpp"

namespace talvane::serve {

namespace {

[[nodiscard]] constexpr bool unreserved(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string percent_encoded(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    // Where char is signed, byte 0xE9 would be negative and index before kHex; as unsigned it
    // gives 14 and 9, so %E9.
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace talvane::serve
