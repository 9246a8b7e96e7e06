#include <string_view>

#include "talvane/checks.hpp"

namespace talvane {

CheckResults decide_checks(const ManifestClaims& claims, const LogFindings& log,
                           std::string_view asset_hash) noexcept {
  // Stored digests are compared byte for byte: a digest recorded in upper case
  // or with spaces around it is a different text, and the empty default never
  // equals a computed digest.
  CheckResults results;
  results.log_hash_match = claims.action_log_hash == log.log_hash;
  results.chain_intact = log.chain_intact;
  results.chain_head_match = claims.chain_head == log.last_link;
  results.asset_hash_match = claims.asset_hash == asset_hash;
  results.no_ai = claims.no_ai_declared;
  results.action_count_match = claims.total_actions == log.entry_count;
  return results;
}

}  // namespace talvane
