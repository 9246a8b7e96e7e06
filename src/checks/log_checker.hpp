// The action log check one entry at a time, behind the public ActionLogChecker.
//
// Entries are added in log order on the caller's thread: the per-entry step
// (checks/block_checker.hpp) carries the chain on from one entry to the next,
// so a break is known the moment its entry is added, and the canonical texts
// go to the ordered step (checks/log_order.hpp) whenever they are many. The
// log pass of the verification takes the same two steps over blocks of lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "checks/block_checker.hpp"
#include "checks/log_order.hpp"
#include "talvane/checks.hpp"
#include "talvane/json.hpp"

namespace talvane::detail {

class LogChecker {
 public:
  explicit LogChecker(std::string_view chain_root);

  /// Adds the next entry in log order, found on the 1-based log line
  /// `line_number` (0 when unknown).
  void add_entry(const JsonValue& entry, std::uint64_t line_number = 0);

  /// False once some entry's stored link differed from the computed one.
  [[nodiscard]] bool chain_intact() const noexcept { return !checker_.broken(); }

  /// The findings over all entries added; call once.
  [[nodiscard]] LogFindings finish();

 private:
  void hand_over();  // the texts gathered so far go to the ordered step

  BlockChecker checker_;
  BlockFindings gathered_;
  LogOrder order_;
};

}  // namespace talvane::detail
