// Fuzzes the UTF-8 check: the fast check, which skips ASCII a word at a time,
// must give the same answer as the plain one-character-at-a-time definition on
// every input, at every alignment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "evidence/utf8_bytewise.hpp"
#include "talvane/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t skip = 0; skip < 8 && skip <= bytes.size(); ++skip) {
    std::string_view tail = bytes.substr(skip);
    if (talvane::is_valid_utf8(tail) != talvane::detail::is_valid_utf8_bytewise(tail)) std::abort();
  }
  return 0;
}
