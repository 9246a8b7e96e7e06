// The ordered step of the action log check: blocks taken in log order.
//
// The log digest runs over every block's canonical texts in order, the line
// feed between two blocks' texts included, and the chain walk takes from each
// block what its entries found on their own: the first entry's link, computed
// here from the link the blocks before left, and the first differing link
// inside the block. The chain stops at the first break in log order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "checks/block_checker.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"

namespace talvane::detail {

class LogOrder {
 public:
  explicit LogOrder(std::string_view chain_root) : current_link_(chain_root) {}

  /// Takes the next block's findings, whose entries lie in `text`; a line
  /// number the block gave is counted from `line_base`.
  void take(const BlockFindings& found, std::string_view text, std::uint64_t line_base);

  /// Whether the chain held over every block taken.
  [[nodiscard]] bool chain_intact() const noexcept { return findings_.chain_intact; }

  /// The findings over all blocks taken; call once.
  [[nodiscard]] LogFindings finish();

 private:
  void digest(const BlockFindings& found, std::string_view text);
  void walk(const BlockFindings& found, std::uint64_t line_base);
  void broke_at(std::uint64_t entry, std::uint64_t line, std::string id, std::string recorded, std::string timestamp,
                const DigestHex& computed);

  Sha256 log_digest_;
  std::string current_link_;  // the chain root or the last link computed (while the chain holds, the last stored one)
  std::string link_text_;
  LogFindings findings_;
};

}  // namespace talvane::detail
