// Fuzzes a whole verification in memory. The input is split at its first two
// 0xFF bytes (a byte that never occurs in UTF-8) into manifest, log and asset,
// so the fuzzer can grow each part on its own. Whatever the bytes, verification
// ends in a result or a load failure with a description; never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "talvane/verify.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t first = input.find('\xff');
  std::size_t second = first == std::string_view::npos ? first : input.find('\xff', first + 1);
  std::string_view manifest = input.substr(0, first);
  std::string_view log = first == std::string_view::npos ? std::string_view{}
                                                         : input.substr(first + 1, second - first - 1);
  std::string_view asset = second == std::string_view::npos ? std::string_view{} : input.substr(second + 1);

  auto verified = talvane::verify_evidence(manifest, log, asset);
  if (!verified) {
    if (verified.error().detail().empty()) std::abort();
    return 0;
  }
  // The entry count and the claims are consistent with the checks they decide.
  const talvane::Verification& v = *verified;
  if (v.checks.action_count_match != (v.claims.total_actions == v.log.entry_count)) std::abort();
  if (v.checks.chain_intact != v.log.chain_intact) std::abort();
  if (v.log.log_hash.size() != 64 || v.asset_hash.size() != 64) std::abort();
  return 0;
}
