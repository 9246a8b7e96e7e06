/*
 * Runs every row of the check table over one set of evidence, storing each result in the member
 * its row points to; verification then requires all those members to be true.
 */
#include <string_view>

#include "checks/check_table.hpp"
#include "talvane/checks.hpp"

namespace talvane {

CheckResults decide_checks(const ManifestClaims& claims, const LogFindings& log,
                           std::string_view asset_hash) noexcept {
  const CheckInputs inputs{claims, log, asset_hash};
  CheckResults results;
  for (const CheckRow& row : kCheckTable) results.*row.result = row.passes(inputs);
  return results;
}

bool CheckResults::verified() const noexcept {
  for (const CheckRow& row : kCheckTable) {
    if (!(this->*row.result)) return false;
  }
  return true;
}

}  // namespace talvane
