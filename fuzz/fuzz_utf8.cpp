// Fuzzes the UTF-8 check on arbitrary bytes.
//
// - The fast check, which skips ASCII a word at a time, gives the same answer
//   as the plain one-character-at-a-time definition, at every alignment.
// - A streamed action log is checked line by line, without its line ends: that
//   must give the whole text's answer, because a line feed or carriage return
//   never sits inside a multi-byte sequence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "text/utf8_bytewise.hpp"
#include "talvane/utf8.hpp"

namespace {

[[nodiscard]] bool every_line_valid(std::string_view bytes) {
  for (;;) {
    std::size_t end = bytes.find_first_of("\r\n");
    if (!talvane::is_valid_utf8(bytes.substr(0, end))) return false;
    if (end == std::string_view::npos) return true;
    bytes.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t skip = 0; skip < 8 && skip <= bytes.size(); ++skip) {
    std::string_view tail = bytes.substr(skip);
    if (talvane::is_valid_utf8(tail) != talvane::detail::is_valid_utf8_bytewise(tail)) std::abort();
  }
  if (every_line_valid(bytes) != talvane::is_valid_utf8(bytes)) std::abort();
  return 0;
}
