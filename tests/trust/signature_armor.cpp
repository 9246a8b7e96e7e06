/*
 * Wraps a binary blob in header and footer lines around padded base64, and recovers the blob by
 * decoding what lies between them.
 */
#include "trust/signature_armor.hpp"

#include "text/base64.hpp"

namespace talvane::testing {

namespace {

constexpr std::string_view kHeader = "-----BEGIN SSH SIGNATURE-----\n";
constexpr std::string_view kFooter = "-----END SSH SIGNATURE-----\n";
constexpr std::size_t kLineWidth = 70;

}  // namespace

std::string armor_signature(std::string_view blob) {
  std::string text = talvane::detail::encode_base64_unpadded(blob);
  while (text.size() % 4 != 0) text += '=';
  std::string armored(kHeader);
  // A 100-byte blob gives 136 characters, so one line of 70 and one of 66; an empty blob gives no
  // body lines.
  for (std::size_t at = 0; at < text.size(); at += kLineWidth) armored += text.substr(at, kLineWidth) + '\n';
  return armored + std::string(kFooter);
}

std::string dearmor_signature(std::string_view armored) {
  // With no line break, npos plus 1 wraps to 0, which the check below treats as no armor.
  const std::size_t begin = armored.find('\n') + 1;
  const std::size_t end = armored.find("-----END");
  if (begin == 0 || end == std::string_view::npos || end < begin) return {};
  std::string base64;
  for (const char c : armored.substr(begin, end - begin)) {
    if (c != '\n') base64 += c;
  }
  return talvane::detail::decode_base64(base64).value_or("");
}

}  // namespace talvane::testing
